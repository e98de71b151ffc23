#pragma once

#include <iosfwd>
#include <string>

namespace tarvex::common {

// Reads a password for a tool, never from its arguments or its environment:
// - when AFd is a terminal: asks with APrompt on AAsk, reads a line with the
//   echo off, and with AConfirm asks again and raises Exception when the two
//   differ;
// - otherwise: the first line of AIn (a pipe, a file), its line end dropped.
// Raises Exception when nothing could be read.
std::string ReadPassword(std::istream& AIn, int AFd, std::ostream& AAsk, const std::string& APrompt,
                         bool AConfirm);

}  // namespace tarvex::common
