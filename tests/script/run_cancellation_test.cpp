// A stopping server cancels a script run between two lines or two records.
#include "common/run_cancellation.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

using tarvex::common::AllowRuns;
using tarvex::common::CancelRuns;
using tarvex::common::CheckRunCancelled;
using tarvex::common::ERunCancelled;
using tarvex::script::testing::Lines;
using tarvex::script::testing::TTestEngine;

namespace {

// Counts the runs that reached their normal end.
class TEndCountingEngine : public TTestEngine {
 public:
  void PostExecute(bool AResetAllValues) override {
    ++NormalEnds;
    TTestEngine::PostExecute(AResetAllValues);
  }
  int NormalEnds = 0;
};

class RunCancellation : public ::testing::Test {
 protected:
  void TearDown() override { AllowRuns(); }
};

}  // namespace

TEST_F(RunCancellation, AScriptEndsBetweenTwoLinesWithoutItsNormalEnd) {
  TEndCountingEngine e;
  // The stop arrives while the second line runs.
  e.AddCommand("STOP", [](TTestEngine&, const std::string&) {
    CancelRuns();
    return std::string("\"stopping\"");
  });
  EXPECT_THROW(e.Run(Lines({"SET A = \"1\"", "SET B = STOP()", "SET C = \"3\""})), ERunCancelled);
  EXPECT_EQ(e.Var("A"), "1");
  EXPECT_EQ(e.Var("B"), "stopping");
  EXPECT_EQ(e.Var("C"), "");
  EXPECT_EQ(e.NormalEnds, 0);
  EXPECT_NE(e.ErrorMessage().find("ERunCancelled"), std::string::npos) << e.ErrorMessage();

  // Runs that start while the runs are cancelled end at their first line.
  TEndCountingEngine later;
  EXPECT_THROW(later.Run(Lines({"SET A = \"1\""})), ERunCancelled);
  EXPECT_EQ(later.Var("A"), "");

  AllowRuns();
  TEndCountingEngine again;
  again.Run(Lines({"SET A = \"1\""}));
  EXPECT_EQ(again.Var("A"), "1");
  EXPECT_EQ(again.NormalEnds, 1);
}

TEST_F(RunCancellation, ARecordLoopInsideACommandIsLeftThoughTheCommandCatchesItsErrors) {
  TEndCountingEngine e;
  int walked = 0;
  // A command that walks records and, as commands do, turns its failures into
  // a result; the stop arrives at the third record.
  e.AddCommand("WALK", [&](TTestEngine&, const std::string&) {
    try {
      for (int record = 1; record <= 100; ++record) {
        CheckRunCancelled();
        ++walked;
        if (record == 3) CancelRuns();
      }
      return std::string("\"walked\"");
    } catch (const std::exception&) {
      return std::string("\"ERROR\"");
    }
  });
  EXPECT_THROW(e.Run(Lines({"SET R = WALK()", "SET AFTER = \"ran\""})), ERunCancelled);
  EXPECT_EQ(walked, 3);
  EXPECT_EQ(e.Var("R"), "");
  EXPECT_EQ(e.Var("AFTER"), "");
  EXPECT_EQ(e.NormalEnds, 0);
}
