/*
 * Test fixture that gives each script test a processor on the fixture's data-access wrapper, a Run
 * helper that feeds lines and sets response code 200 before executing, and direct access to the
 * customers object for seeding and counting.
 */
#pragma once

// A script processor on a connection to the seeded demo store.
#include "script/v8_script_language.h"
#include "tests/dataaccess/rda_fixture.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarvex::script::testing {

inline std::string ScriptLines(std::initializer_list<std::string_view> ALines) {
  std::string s;
  // Every line, the last included, ends with CR LF.
  for (std::string_view line : ALines) (s += line) += "\r\n";
  return s;
}

class V8Fixture : public tarvex::dataaccess::testing::RdaFixture {
 protected:
  std::unique_ptr<TTarvexV8ScrLang> NewProcessor() {
    return std::make_unique<TTarvexV8ScrLang>(FWrapper.get());
  }

  // Runs the lines as a host does.
  static void Run(TTarvexV8ScrLang& AProcessor, std::initializer_list<std::string_view> ALines) {
    AProcessor.SetScript(ScriptLines(ALines));
    AProcessor.OpenScript();
    AProcessor.SetResponseCode(200);
    AProcessor.Execute(true);
  }
  static std::string Var(const TTarvexV8ScrLang& AProcessor, std::string_view AName) {
    return AProcessor.ScriptVars().Value(AName);
  }

  // Table id 2 is the object a script reaches through handle 2, the handle CreateBO( 5 ) answers.
  tarvex::dataaccess::TTarvexAbstractDataAccessObject& Customers() { return *FWrapper->V8TableIDToDAO(2); }
  // The number of customer records.
  int CustomerCount() {
    auto& dao = Customers();
    int n = 0;
    dao.Open();
    // Counts until First or Next fails or Eof is reached; an empty table gives 0.
    for (bool more = dao.First(); more && !dao.Eof(); more = dao.Next()) ++n;
    dao.Close();
    return n;
  }
};

}  // namespace tarvex::script::testing
