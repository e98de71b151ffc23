#pragma once

#include <string>
#include <string_view>
#include <vector>

// The program's command-line switches: "-name:value", "/NAME=value".
namespace tarvex::common {

// Which separator ends a switch name.
enum class TSwitchSeparator {
  FirstColonOrEqual,  // whichever of ":" and "=" comes first (the server)
  ColonFirst,         // ":" when there is one, "=" only otherwise (the test client)
};

// main() hands its arguments over here; until it does they are read from
// /proc/self/cmdline. argv[0], the program, is not an argument.
void SetProgramArguments(int argc, const char* const* argv);
void SetProgramArguments(std::vector<std::string> arguments);
std::vector<std::string> ProgramArguments();

// Finds the first argument that starts with one of switchChars (any start when
// it is empty), has a separator at its second character or later, and whose
// name between the two equals name. value is the text behind the separator,
// empty when there is none; the result says whether a switch was found.
bool GetSwitchValue(std::string_view name, std::string_view switchChars, bool ignoreCase, std::string& value,
                    TSwitchSeparator separator = TSwitchSeparator::FirstColonOrEqual);

}  // namespace tarvex::common
