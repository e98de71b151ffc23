/*
 * Checks the text EKSException builds around a message: a fixed header, a line of 71 dashes and a
 * closing line, joined with lone carriage returns and no line feed. Derived classes can change the
 * header and closing line through TypeMessage and EndMessage.
 */
#include "common/ks_exception.h"

#include <gtest/gtest.h>

using tarvex::common::EKSException;
using tarvex::common::ExceptionClassName;

namespace {

const std::string kDashes(71, '-');

std::string Frame(const std::string& msg) {
  return "INTERNAL ERROR: A serious internal error has occurred\r" + kDashes +
         "\rThe generated error message follows:\r\r" + msg + "\r\rContact Kestrom Software tech support";
}

// A frame of its own, as a derived class gives it.
class EOtherFrame : public EKSException {
 public:
  // Reframe runs in the derived constructor because virtual calls made while the base is being
  // built do not reach these overrides.
  explicit EOtherFrame(const std::string& msg) : EKSException(msg) { Reframe(); }
  std::string TypeMessage() const override { return "WARNING"; }
  std::string EndMessage() const override { return "Carry on"; }
};

}  // namespace

TEST(EKSException, FramesTheMessageWithLoneCarriageReturns) {
  EKSException e("Disk full");
  EXPECT_EQ(e.Message(), Frame("Disk full"));
  EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  EXPECT_EQ(e.RawMessage(), "Disk full");
  EXPECT_EQ(e.LogMessage(), e.Message());
  EXPECT_EQ(e.DisplayMessage(), e.Message());
  EXPECT_EQ(e.LogType(), " ERROR   ");
  EXPECT_STREQ(ExceptionClassName(e), "EKSException");
}

TEST(EKSException, EmptyMessageReadsNoMessage) {
  EXPECT_EQ(EKSException("").Message(), Frame("(no message)"));
}

TEST(EKSException, DerivedClassChangesTheFrame) {
  EOtherFrame e("x");
  EXPECT_EQ(e.Message(), "WARNING: A serious internal error has occurred\r" + kDashes +
                             "\rThe generated error message follows:\r\rx\r\rCarry on");
  // A copy keeps the derived frame.
  EXPECT_EQ(EOtherFrame(e).Message(), e.Message());
}
