#pragma once

#include <string>

#include "common/exception.h"

namespace tarvex::common {

// The internal-error exception. Its message is the text it was created with,
// framed by four fixed texts, so that a log entry or a message box shows the
// whole frame:
//   <TypeMessage>: <TitleMessage> CR 71 dashes CR <BodyMessage> CR CR <Msg> CR CR <EndMessage>
// Lines are separated by a lone CR (13), never CR LF.
class EKSException : public Exception {
 public:
  // Frames Msg; an empty Msg reads "(no message)".
  explicit EKSException(const std::string& Msg);

  const char* ClassName() const noexcept override { return "EKSException"; }

  // The log entry type text of this exception.
  virtual std::string LogType() const;
  virtual std::string LogMessage() const;
  virtual std::string DisplayMessage() const;
  // The four frame texts; a derived class overrides them to change the frame.
  virtual std::string TypeMessage() const;
  virtual std::string TitleMessage() const;
  virtual std::string BodyMessage() const;
  virtual std::string EndMessage() const;

  // The message as passed in, before framing.
  const std::string& RawMessage() const noexcept { return FRawMessage; }

 protected:
  // Frame texts overridden in a derived class are not visible from this
  // constructor; a class that overrides them calls Reframe() in its own
  // constructor so that what() carries its frame.
  void Reframe();

 private:
  std::string FRawMessage;
};

// The framed text, parts joined as EKSException joins them.
std::string FrameKSMessage(const std::string& typeMessage, const std::string& titleMessage,
                           const std::string& bodyMessage, const std::string& endMessage,
                           const std::string& msg);

}  // namespace tarvex::common
