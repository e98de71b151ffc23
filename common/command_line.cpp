/*
 * Keeps the program's arguments in one process-wide store guarded by a mutex, and looks switches
 * up in it. SetProgramArguments fills the store. If it was never called, the first
 * ProgramArguments call reads /proc/self/cmdline instead. Each later call returns that same list.
 * GetSwitchValue walks a copy of the list, so matching never runs under the lock.
 */
#include "common/command_line.h"

#include "common/text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tarvex::common {
namespace {

struct Arguments {
  std::mutex lock;
  bool set = false;
  std::vector<std::string> values;
};

Arguments& Args() {
  static Arguments args;
  return args;
}

// The file holds each argument followed by a NUL byte. "prog\0-a:1\0" gives "prog" and "-a:1": the
// final NUL moves start to the end, so no empty entry follows it.
std::vector<std::string> ReadProcCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    parts.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!parts.empty()) parts.erase(parts.begin());  // the program itself
  return parts;
}

}  // namespace

void SetProgramArguments(int argc, const char* const* argv) {
  std::vector<std::string> values;
  // A null argv entry becomes an empty string, which GetSwitchValue passes over.
  for (int i = 1; i < argc; ++i) values.emplace_back(argv[i] ? argv[i] : "");
  SetProgramArguments(std::move(values));
}

void SetProgramArguments(std::vector<std::string> arguments) {
  Arguments& args = Args();
  std::lock_guard guard(args.lock);
  args.values = std::move(arguments);
  args.set = true;
}

std::vector<std::string> ProgramArguments() {
  Arguments& args = Args();
  std::lock_guard guard(args.lock);
  // The flag, not an empty list, tells whether arguments were given, so an explicitly empty list
  // is never replaced by the /proc read.
  if (!args.set) {
    args.values = ReadProcCmdline();
    args.set = true;
  }
  return args.values;
}

bool GetSwitchValue(std::string_view name, std::string_view switchChars, bool ignoreCase, std::string& value,
                    TSwitchSeparator separator) {
  value.clear();
  for (const std::string& arg : ProgramArguments()) {
    if (arg.empty()) continue;
    if (!switchChars.empty() && switchChars.find(arg[0]) == std::string_view::npos) continue;
    // The search starts at 1 because the first character is the switch character. A separator
    // right behind it, as in "-:x", gives an empty name.
    size_t colon = arg.find(':', 1);
    size_t equal = arg.find('=', 1);
    // For "-a=b:c", FirstColonOrEqual picks "=" at 2, giving name "a" and value "b:c". ColonFirst
    // picks ":" at 4, giving name "a=b" and value "c".
    size_t sep = separator == TSwitchSeparator::ColonFirst && colon != std::string::npos
                     ? colon
                     : std::min(colon, equal);
    if (sep == std::string::npos) continue;
    std::string_view argName = std::string_view(arg).substr(1, sep - 1);
    if (ignoreCase ? !SameText(argName, name) : argName != name) continue;
    value = arg.substr(sep + 1);
    return true;
  }
  return false;
}

}  // namespace tarvex::common
