/*
 * Checks how GetSwitchValue finds a named switch in the process-wide argument list set by
 * SetProgramArguments. It covers the leading switch character, the name compared with or without
 * case, the value behind the first ':' or '=', and the ColonFirst mode that splits at a colon
 * before any '='. Each test sets the arguments first and clears them at its end, since the list is
 * shared by every test in the process.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvex::common;

TEST(CommandLine, GetSwitchValue) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
    const char* chars;
    bool ignoreCase;
    bool found;
    const char* value;
  } cases[] = {
      {{"-loglevel:9"}, "loglevel", "-/", true, true, "9"},
      {{"/LOGLEVEL=9"}, "loglevel", "-/", true, true, "9"},
      {{"/LOGLEVEL=9"}, "loglevel", "-/", false, false, ""},  // exact comparison
      {{"-loglevel"}, "loglevel", "-/", true, false, ""},     // no separator
      {{"-loglevel:"}, "loglevel", "-/", true, true, ""},
      {{"+loglevel:9"}, "loglevel", "-/", true, false, ""},
      {{"xloglevel:9"}, "loglevel", "", true, true, "9"},  // any first character
      {{"-a:1", "-b:2", "-b:3"}, "b", "-", true, true, "2"},
      {{"-a=b:c"}, "a", "-", true, true, "b:c"},  // "=" comes first
      {{"-a:b=c"}, "a", "-", true, true, "b=c"},
      {{"", "-"}, "x", "-", true, false, ""},
  };
  for (const auto& c : cases) {
    SetProgramArguments(c.args);
    // Starts as "stale" so the checks see GetSwitchValue overwrite it, with an empty text when no
    // switch matches.
    std::string value = "stale";
    EXPECT_EQ(GetSwitchValue(c.name, c.chars, c.ignoreCase, value), c.found) << c.args.back();
    EXPECT_EQ(value, c.value) << c.args.back();
  }
  SetProgramArguments(std::vector<std::string>{});
}

TEST(CommandLine, TestClientTakesTheColonFirst) {
  std::string value;
  SetProgramArguments(std::vector<std::string>{"-a=b:c"});
  EXPECT_FALSE(GetSwitchValue("a", "-", true, value, TSwitchSeparator::ColonFirst));
  EXPECT_TRUE(GetSwitchValue("a=b", "-", true, value, TSwitchSeparator::ColonFirst));
  EXPECT_EQ(value, "c");
  SetProgramArguments(std::vector<std::string>{"-a=b"});
  EXPECT_TRUE(GetSwitchValue("a", "-", true, value, TSwitchSeparator::ColonFirst));
  EXPECT_EQ(value, "b");
  SetProgramArguments(std::vector<std::string>{});
}

TEST(CommandLine, ArgumentsFromMain) {
  const char* argv[] = {"/opt/tarvex/TarvexV8", "-loglevel:9", "extra"};
  // argv[0], the program path, is dropped: the expected list holds only the two arguments behind
  // it.
  SetProgramArguments(3, argv);
  EXPECT_EQ(ProgramArguments(), (std::vector<std::string>{"-loglevel:9", "extra"}));
  SetProgramArguments(std::vector<std::string>{});
}
