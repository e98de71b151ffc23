/*
 * Builds the framed internal-error text and the exception that carries it. The constructor frames
 * the message with the base class's four frame texts and keeps the unframed message. Reframe
 * builds the text again through the virtual frame texts, for classes that override them.
 */
#include "common/ks_exception.h"

namespace tarvex::common {

namespace {
constexpr char kCR = '\r';
const char kTypeMessage[] = "INTERNAL ERROR";
const char kTitleMessage[] = "A serious internal error has occurred";
const char kBodyMessage[] = "The generated error message follows:";
const char kEndMessage[] = "Contact Kestrom Software tech support";
}  // namespace

std::string FrameKSMessage(const std::string& typeMessage, const std::string& titleMessage,
                           const std::string& bodyMessage, const std::string& endMessage,
                           const std::string& msg) {
  std::string text;
  // The 96 extra bytes cover the fixed parts: ": " (2), 71 dashes, six CRs and at most "(no
  // message)" (12), 91 bytes in all.
  text.reserve(typeMessage.size() + titleMessage.size() + bodyMessage.size() + endMessage.size() +
               msg.size() + 96);
  text += typeMessage;
  text += ": ";
  text += titleMessage;
  text += kCR;
  text.append(71, '-');
  text += kCR;
  text += bodyMessage;
  text += kCR;
  text += kCR;
  text += msg.empty() ? std::string("(no message)") : msg;
  text += kCR;
  text += kCR;
  text += endMessage;
  return text;
}

EKSException::EKSException(const std::string& Msg)
    : Exception(FrameKSMessage(kTypeMessage, kTitleMessage, kBodyMessage, kEndMessage, Msg)),
      FRawMessage(Msg) {}

void EKSException::Reframe() {
  // Assigning a new runtime_error replaces what() in place. FRawMessage is untouched, so reframing
  // twice gives the same text.
  std::runtime_error::operator=(std::runtime_error(
      FrameKSMessage(TypeMessage(), TitleMessage(), BodyMessage(), EndMessage(), FRawMessage)));
}

std::string EKSException::LogType() const {
  return " ERROR   ";
}
std::string EKSException::LogMessage() const {
  return Message();
}
std::string EKSException::DisplayMessage() const {
  return Message();
}
std::string EKSException::TypeMessage() const {
  return kTypeMessage;
}
std::string EKSException::TitleMessage() const {
  return kTitleMessage;
}
std::string EKSException::BodyMessage() const {
  return kBodyMessage;
}
std::string EKSException::EndMessage() const {
  return kEndMessage;
}

}  // namespace tarvex::common
