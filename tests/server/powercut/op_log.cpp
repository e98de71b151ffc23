/*
 * Reads a recording back into memory. Read loads the log and its .data file; Parse splits the text
 * into lines, skips blank lines and lines starting with '#', and hands each remaining line to
 * ParseLine, which uses TFields to read the sequence number, the pid, the verb and then the fields
 * that verb takes. Each write is checked to have its bytes inside the data before the next line is
 * read, so Bytes later slices the data for any parsed write. The operations are then stably sorted
 * by sequence number. Any line that cannot be read raises std::runtime_error naming its line
 * number and text.
 */
#include "op_log.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "op_log_format.h"

namespace tarvex::powercut {

namespace {

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) throw std::runtime_error("the recording " + APath + " cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescaped(std::string_view AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    // A '%' turns into one byte only when two hex digits follow it; a lone or badly formed '%' is
    // copied as it stands. Example: "/a%20b%25" becomes "/a b%".
    if (AText[i] == '%' && i + 2 < AText.size() && HexDigit(AText[i + 1]) >= 0 &&
        HexDigit(AText[i + 2]) >= 0) {
      // The high digit counts sixteen: "%2F" gives 2*16+15 = 47. Skipping two more characters
      // keeps the digits out of the output.
      out += static_cast<char>(HexDigit(AText[i + 1]) * 16 + HexDigit(AText[i + 2]));
      i += 2;
    } else {
      out += AText[i];
    }
  }
  return out;
}

// The fields of one line, read left to right.
class TFields {
 public:
  // ANumber is the line's place in the whole recording, counting skipped lines, and is used only
  // in Fail's message.
  TFields(std::string_view ALine, size_t ANumber) : FLine(ALine), FNumber(ANumber) {}

  // Runs of spaces between fields are skipped. Reaching the end of the line with nothing read
  // fails, so a missing field is an error, never an empty word.
  std::string_view Word() {
    while (FAt < FLine.size() && FLine[FAt] == ' ') ++FAt;
    const size_t start = FAt;
    while (FAt < FLine.size() && FLine[FAt] != ' ') ++FAt;
    if (start == FAt) Fail("a field is missing");
    return FLine.substr(start, FAt - start);
  }
  // What is left of the line (a mark's text).
  std::string Rest() {
    while (FAt < FLine.size() && FLine[FAt] == ' ') ++FAt;
    return std::string(FLine.substr(FAt));
  }
  // The whole word must be consumed: "12x" and "-1" both fail. Modes are read with base 8, so
  // "644" gives 420.
  uint64_t Number(int ABase = 10) {
    const std::string_view word = Word();
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, ABase);
    if (error != std::errc() || end != word.data() + word.size()) Fail("not a number: " + std::string(word));
    return value;
  }
  // "1:10" gives Device 1 and Inode 10; a word without a colon fails.
  TFileId Id() {
    const std::string_view word = Word();
    const size_t colon = word.find(':');
    if (colon == std::string_view::npos) Fail("not a file id: " + std::string(word));
    TFileId id;
    std::from_chars(word.data(), word.data() + colon, id.Device);
    std::from_chars(word.data() + colon + 1, word.data() + word.size(), id.Inode);
    return id;
  }
  std::string Path() { return Unescaped(Word()); }
  // Marked noreturn, so callers never use the value that follows a failed read.
  [[noreturn]] void Fail(const std::string& AWhy) const {
    throw std::runtime_error("line " + std::to_string(FNumber) + " of the recording (" + std::string(FLine) +
                             "): " + AWhy);
  }

 private:
  std::string_view FLine;
  size_t FNumber;
  size_t FAt = 0;
};

// Built once on first use. The recording's word "syncfs" maps to TVerb::SyncAll; every other word
// maps to the verb of the same name.
const std::map<std::string_view, TVerb>& Verbs() {
  static const std::map<std::string_view, TVerb> verbs = {
      {"open", TVerb::Open},         {"write", TVerb::Write},    {"trunc", TVerb::Trunc},
      {"fsync", TVerb::Fsync},       {"syncfs", TVerb::SyncAll}, {"rename", TVerb::Rename},
      {"link", TVerb::Link},         {"unlink", TVerb::Unlink},  {"mkdir", TVerb::Mkdir},
      {"rmdir", TVerb::Rmdir},       {"chmod", TVerb::Chmod},    {"unseen", TVerb::Unseen},
      {"exchange", TVerb::Exchange}, {"mark", TVerb::Mark}};
  return verbs;
}

// The sequence number, the pid and the verb come first on every line, then the verb's own fields
// in the order op_log_format.h gives. Anything after the last field a verb reads is not looked at.
TOp ParseLine(std::string_view ALine, size_t ANumber) {
  TFields fields(ALine, ANumber);
  TOp op;
  op.Seq = fields.Number();
  op.Pid = static_cast<int>(fields.Number());
  const std::string_view verb = fields.Word();
  const auto found = Verbs().find(verb);
  if (found == Verbs().end()) fields.Fail("an unknown operation");
  op.Verb = found->second;
  switch (op.Verb) {
    case TVerb::Open: {
      op.Id = fields.Id();
      // Only "d" marks a folder; any other kind word is taken as a file.
      op.Folder = fields.Word() == "d";
      // A flags word of "-" contains none of c, t or s, so all three stay false; a 'u' sets
      // nothing here.
      const std::string_view flags = fields.Word();
      op.Created = flags.find('c') != std::string_view::npos;
      op.Truncated = flags.find('t') != std::string_view::npos;
      op.Sync = flags.find('s') != std::string_view::npos;
      op.Mode = static_cast<unsigned>(fields.Number(8));
      op.Path = fields.Path();
      break;
    }
    case TVerb::Write:
      op.Id = fields.Id();
      op.Offset = fields.Number();
      op.Length = fields.Number();
      op.DataOffset = fields.Number();
      // Only "s" marks the write as synced; "-" or anything else does not.
      op.Sync = fields.Word() == "s";
      break;
    case TVerb::Trunc:
      op.Id = fields.Id();
      op.Offset = fields.Number();
      break;
    case TVerb::Fsync:
      op.Id = fields.Id();
      break;
    case TVerb::Chmod:
      op.Id = fields.Id();
      op.Mode = static_cast<unsigned>(fields.Number(8));
      break;
    case TVerb::Unseen:
      op.Id = fields.Id();
      op.Text = fields.Rest();
      break;
    case TVerb::Rename:
    case TVerb::Link:
    case TVerb::Exchange:
      op.Path = fields.Path();
      op.Path2 = fields.Path();
      break;
    case TVerb::Mkdir:
      op.Path = fields.Path();
      op.Mode = static_cast<unsigned>(fields.Number(8));
      break;
    case TVerb::Unlink:
    case TVerb::Rmdir:
      op.Path = fields.Path();
      break;
    case TVerb::SyncAll:
      break;
    case TVerb::Mark:
      op.Text = fields.Rest();
      break;
  }
  return op;
}

}  // namespace

// The data file's name is the log's name with ".data" appended; if either file cannot be opened,
// ReadAll throws.
TOpLog TOpLog::Read(const std::string& ALog) {
  return Parse(ReadAll(ALog), ReadAll(ALog + kDataSuffix));
}

TOpLog TOpLog::Parse(std::string_view ALines, std::string AData) {
  TOpLog log;
  log.FData = std::move(AData);
  // Counts every line, including blank and comment lines, so messages point at the right line of
  // the file.
  size_t number = 0;
  while (!ALines.empty()) {
    const size_t end = ALines.find('\n');
    const std::string_view line = ALines.substr(0, end);
    // A last line without '\n' has no end, and the rest of the text is dropped with it, which ends
    // the loop.
    ALines.remove_prefix(end == std::string_view::npos ? ALines.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    log.FOps.push_back(ParseLine(line, number));
    const TOp& op = log.FOps.back();
    // Example: "write 1:2 0 40 0 -" with the five bytes "short" needs bytes 0..40, and 40 > 5
    // throws.
    if (op.Verb == TVerb::Write && op.DataOffset + op.Length > log.FData.size())
      throw std::runtime_error("line " + std::to_string(number) +
                               " of the recording: its bytes are not in the data");
  }
  // The test's marks are written by another process than the operations around them.
  std::stable_sort(log.FOps.begin(), log.FOps.end(),
                   [](const TOp& a, const TOp& b) { return a.Seq < b.Seq; });
  return log;
}

// Parse has already checked that the range lies inside FData for every write it read.
std::string_view TOpLog::Bytes(const TOp& AWrite) const {
  return std::string_view(FData).substr(AWrite.DataOffset, AWrite.Length);
}

// Writes a path the way Unescaped reads it back: each byte from '!' to '~' other than '%' is kept,
// and each other byte becomes '%' and two upper-case hex digits. Example: "/a b%" gives
// "/a%20b%25".
std::string EscapedPath(std::string_view APath) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : APath) {
    if (c > ' ' && c <= '~' && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace tarvex::powercut
