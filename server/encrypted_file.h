#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace tarvex::server {

// Tarvex.cfg and Users.dat hold XML text enciphered with the configuration
// key (common/crypt.h), written as hexadecimal single-byte text without a
// line end.

// The file's whole content, deciphered and trimmed. Blanks around the cipher
// text are ignored. A file that cannot be read raises; cipher text that does
// not decipher raises the cipher's error.
std::string ReadEncryptedFile(const std::string& AFileName, const std::string& AKey);

// Enciphers APlainText and replaces the file with it: the text goes to a new
// file beside it, is flushed to the disk and then renamed over the old one,
// so a failure at any point leaves the old file whole. An empty cipher text
// leaves an empty file. The new file keeps the old one's permissions.
void WriteEncryptedFile(const std::string& AFileName, std::string_view APlainText, const std::string& AKey);

// Replaces a file's content the same safe way (no cipher).
void ReplaceFileContent(const std::string& AFileName, std::string_view AContent);

// The document as the configuration writes it: no declaration, no layout, the
// texts' single-byte bytes unchanged, surrounding blanks trimmed.
std::string DocumentText(const pugi::xml_document& ADoc);

// Loads XML text whose bytes are single-byte text. False (with AError) when it
// is not well formed or has no element at its top.
bool LoadDocumentText(std::string_view AText, pugi::xml_document& ADoc, std::string& AError);

}  // namespace tarvex::server
