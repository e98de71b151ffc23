#pragma once

#include <cstdint>
#include <string>

// Version texts for the log header, the main form and the About box.
namespace tarvex::common {

// "major.minor.release.build" from the two 32-bit halves of a version number.
std::string VersionToStr(uint32_t mostSignificant, uint32_t leastSignificant);
// The version compiled into this program when fileName is the program file;
// empty text for any other file (nothing else here carries a version).
std::string GetFileVersionStr(const std::string& fileName);
// The operating system's name and version: "%s %d.%d (Build %d: %s)".
std::string GetWindowsVersionStr();
// The system's default locale as the system spells it ("en_US.UTF-8").
std::string GetSystemLanguageName();
// The English name of the language of the user's locale ("English").
std::string GetLocaleLanguageName();

}  // namespace tarvex::common
