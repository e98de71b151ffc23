#pragma once

#include "common/variant.h"
#include "promotions/promo_clock.h"
#include "tests/common/support/temp_folder.h"

#include <string>

namespace tarvex::promotions::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes. Path() ends in "/", as the promotions folder does.
class TempFolder {
 public:
  TempFolder() : path_(dir_.Dir()) {}
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  testsupport::TempFolder dir_{"tarvex-promo"};
  std::string path_;
};

// Stands in for the system clock while it lives.
class TestClock : public IPromoClock {
 public:
  explicit TestClock(common::TDateTime now = 0);
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
  void Set(common::TDateTime now) { now_ = now; }
  common::TDateTime Now() const override { return now_; }

 private:
  common::TDateTime now_;
};

common::TDateTime DT(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
common::TDateTime TM(int hour, int minute, int second = 0);

void WriteFile(const std::string& path, const std::string& bytes);
// Runs statements on a SQLite file (made when missing); raises on failure.
void ExecSql(const std::string& dbPath, const std::string& sql);

}  // namespace tarvex::promotions::testing
