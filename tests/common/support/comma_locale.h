#pragma once

// A number locale with a decimal comma, as a German desktop has it, for tests
// that prove numbers are written and read the same whatever LC_NUMERIC says.
// An installed one is taken when the machine has it; otherwise one is built
// with localedef from a definition of our own, into a folder the caller owns,
// so the test depends on no locale being installed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tarvex::testsupport {

struct CommaLocale {
  // The name to give setlocale or LC_ALL; empty when there is none.
  std::string Name;
  // LOCPATH for a built locale; empty for an installed one.
  std::string Path;
  // Why there is none.
  std::string Missing;
  bool Found() const { return !Name.empty(); }
};

namespace comma_locale_detail {

// Sets LOCPATH while it lives (the C library reads it when a locale is loaded).
class LocPathScope {
 public:
  explicit LocPathScope(const std::string& APath) {
    if (APath.empty()) return;
    if (const char* old = std::getenv("LOCPATH")) FOld = old;
    ::setenv("LOCPATH", APath.c_str(), 1);
    FSet = true;
  }
  ~LocPathScope() {
    if (!FSet) return;
    if (FOld)
      ::setenv("LOCPATH", FOld->c_str(), 1);
    else
      ::unsetenv("LOCPATH");
  }
  LocPathScope(const LocPathScope&) = delete;
  LocPathScope& operator=(const LocPathScope&) = delete;

 private:
  bool FSet = false;
  std::optional<std::string> FOld;
};

// Whether ALocale loads as LC_NUMERIC with a decimal comma; the process's
// LC_NUMERIC is left as it was.
inline bool HasDecimalComma(const CommaLocale& ALocale) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  bool comma = false;
  {
    LocPathScope path(ALocale.Path);
    if (std::setlocale(LC_NUMERIC, ALocale.Name.c_str()))
      comma = std::string(std::localeconv()->decimal_point) == ",";
  }
  std::setlocale(LC_NUMERIC, before.c_str());
  return comma;
}

inline int Run(const std::vector<std::string>& AArguments) {
  std::vector<char*> argv;
  for (const std::string& argument : AArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace comma_locale_detail

// An installed comma locale, or one built into AFolder.
inline CommaLocale FindCommaLocale(const std::filesystem::path& AFolder) {
  using comma_locale_detail::HasDecimalComma;
  for (const char* name :
       {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8", "it_IT.UTF-8"}) {
    const CommaLocale installed{name, "", ""};
    if (HasDecimalComma(installed)) return installed;
  }
  // Only the number category matters; localedef leaves the others at their
  // defaults and warns about them (-c writes the locale all the same).
  const std::filesystem::path source = AFolder / "tarvex_comma.def";
  {
    std::ofstream out(source);
    out << "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
           "grouping 3;3\nEND LC_NUMERIC\n";
  }
  const std::filesystem::path built = AFolder / "tarvex_comma";
  const int code = comma_locale_detail::Run({"localedef", "-c", "-i", source.string(), built.string()});
  const CommaLocale made{"tarvex_comma", AFolder.string(), ""};
  if (std::filesystem::exists(built / "LC_NUMERIC") && HasDecimalComma(made)) return made;
  return {"", "",
          code < 0 ? "no comma-decimal locale is installed and localedef could not be run"
                   : "no comma-decimal locale is installed and localedef did not build one (exit " +
                         std::to_string(code) + ")"};
}

// Makes ALocale the process's LC_NUMERIC while it lives, as the windowed start
// of the server has Qt do from the environment.
class NumericLocaleScope {
 public:
  explicit NumericLocaleScope(const CommaLocale& ALocale) : FBefore(std::setlocale(LC_NUMERIC, nullptr)) {
    comma_locale_detail::LocPathScope path(ALocale.Path);
    FActive = ALocale.Found() && std::setlocale(LC_NUMERIC, ALocale.Name.c_str()) != nullptr;
  }
  ~NumericLocaleScope() { std::setlocale(LC_NUMERIC, FBefore.c_str()); }
  NumericLocaleScope(const NumericLocaleScope&) = delete;
  NumericLocaleScope& operator=(const NumericLocaleScope&) = delete;

  bool Active() const { return FActive; }

 private:
  std::string FBefore;
  bool FActive = false;
};

}  // namespace tarvex::testsupport
