/*
 * Builds the version and language texts from the compiled-in version text, uname, the system
 * locale files, the environment and the C library's locale data. VersionToStr and
 * GetFileVersionStr share one packing of four 16-bit parts into two 32-bit words, which
 * LeadingNumbers feeds with up to four dot-separated numbers. When a source gives nothing, the
 * lookups return a fixed text instead of failing: kUnknown for the language names, "Unknown" for
 * uname.
 */
#include "common/version_utils.h"

#include "common/text.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef TARVEX_VERSION_TEXT
#define TARVEX_VERSION_TEXT "0.0.0.0"
#endif

namespace tarvex::common {
namespace {

constexpr const char* kUnknown = "[could not be determined]";

std::string Format(const char* format, auto... args) {
  char buf[512];
  // Output past 511 characters is cut short, but snprintf still ends the buffer with a terminator,
  // so the returned text is well formed.
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// The numbers at the start of a text such as "6.1.0-13-amd64" or "8.0.0.1".
void LeadingNumbers(const std::string& text, int (&out)[4]) {
  // Parts the text lacks stay 0: "6.1.0-13-amd64" gives 6, 1, 0, 0, since the '-' after the third
  // number stops the loop.
  for (int& n : out) n = 0;
  size_t i = 0;
  for (int part = 0; part < 4 && i < text.size(); ++part) {
    // A part that does not start with a digit ends the reading: "1..2" gives 1, 0, 0, 0.
    if (text[i] < '0' || text[i] > '9') break;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      out[part] = out[part] * 10 + (text[i++] - '0');
    if (i < text.size() && text[i] == '.')
      ++i;
    else
      break;
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // A missing file or any other file system error counts as a different file instead of throwing.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// A locale variable's value from a file such as /etc/default/locale.
std::string LocaleSetting(const char* file, const char* key) {
  std::ifstream in(file);
  std::string line;
  std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    line = Trim(line);
    // The prefix includes the '=', so a line such as LANGUAGE=... does not match the key LANG.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = Trim(line.substr(prefix.size()));
    // Strips one pair of matching quotes, so "\"en_US.UTF-8\"" gives en_US.UTF-8; a value with
    // mismatched quotes is kept as it stands.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

}  // namespace

std::string VersionToStr(uint32_t ms, uint32_t ls) {
  return Format("%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
}

std::string GetFileVersionStr(const std::string& fileName) {
  // Only the running program has a known version; /proc/self/exe is the link to its file.
  if (fileName.empty() || !SameFile(fileName, "/proc/self/exe")) return "";
  int v[4];
  LeadingNumbers(TARVEX_VERSION_TEXT, v);
  auto word = [](int hi, int lo) { return (static_cast<uint32_t>(hi & 0xFFFF) << 16) | (lo & 0xFFFF); };
  return VersionToStr(word(v[0], v[1]), word(v[2], v[3]));
}

std::string GetWindowsVersionStr() {
  utsname u{};
  if (uname(&u) != 0) return "Unknown";
  int v[4];
  LeadingNumbers(u.release, v);
  // A release of "6.1.0-13-amd64" gives the numbers 6.1 and build 0.
  return Format("%s %d.%d (Build %d: %s)", u.sysname, v[0], v[1], v[2], u.version);
}

std::string GetSystemLanguageName() {
  // The files are tried in this order and the first non-empty LANG wins; the environment is the
  // last source.
  for (const char* file : {"/etc/default/locale", "/etc/locale.conf"}) {
    std::string lang = LocaleSetting(file, "LANG");
    if (!lang.empty()) return lang.substr(0, 254);
  }
  const char* env = std::getenv("LANG");
  return (env && *env) ? std::string(env).substr(0, 254) : kUnknown;
}

std::string GetLocaleLanguageName() {
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return kUnknown;
  // The text belongs to loc, so it is copied into name before freelocale releases it.
  std::string name = Trim(nl_langinfo_l(_NL_IDENTIFICATION_LANGUAGE, loc));
  freelocale(loc);
  return name.empty() ? kUnknown : name;
}

}  // namespace tarvex::common
