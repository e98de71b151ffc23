/*
 * Implements an in-memory byte stream and line readers and writers over an owned stream:
 * TTextStream moves 16-bit little-endian units, and TAnsiTextStream moves single bytes. Both end a
 * line at CR or LF and write CR LF. Every call goes straight to the wrapped stream, so position
 * and size are the wrapped stream's.
 */
#include "script/text_stream.h"

#include <algorithm>
#include <cstring>

namespace tarvex::script {

int64_t TStringStream::Read(void* Buffer, int64_t Count) {
  // Reading at or past the end yields 0 rather than letting FData.size() - FPosition wrap.
  if (Count <= 0 || FPosition >= FData.size()) return 0;
  size_t n = std::min(static_cast<size_t>(Count), FData.size() - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, n);
  FPosition += n;
  return static_cast<int64_t>(n);
}

int64_t TStringStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  size_t n = static_cast<size_t>(Count);
  // Writing past the end grows the text; writing inside it overwrites bytes in place.
  if (FPosition + n > FData.size()) FData.resize(FPosition + n);
  std::memcpy(FData.data() + FPosition, Buffer, n);
  FPosition += n;
  return Count;
}

int64_t TStringStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == TSeekOrigin::soCurrent) base = static_cast<int64_t>(FPosition);
  if (Origin == TSeekOrigin::soEnd) base = Size();
  // For example, Seek(-5, soEnd) on a 3-byte stream gives 0, and Seek(10, soBeginning) gives 3.
  int64_t target = std::clamp<int64_t>(base + Offset, 0, Size());
  FPosition = static_cast<size_t>(target);
  return target;
}

TTextStream::TTextStream(std::unique_ptr<TStream> Stream) : FStream(std::move(Stream)) {}

bool TTextStream::IsEOF() {
  return FStream->Position() == FStream->Size();
}

namespace {

// Reads one code unit (two bytes, little-endian); false when no whole unit is left.
bool ReadUnit(TStream& stream, char16_t& unit) {
  unsigned char b[2];
  // An odd trailing byte is still consumed by Read, yet yields false, so it is dropped.
  if (stream.Read(b, 2) != 2) return false;
  unit = static_cast<char16_t>(b[0] | (b[1] << 8));
  return true;
}

}  // namespace

int64_t TTextStream::ReadLn(std::u16string& Buffer) {
  Buffer.clear();
  char16_t c;
  // The -1 tells end of stream apart from an empty line, which returns 0.
  if (!ReadUnit(*FStream, c)) return -1;
  while (c != u'\r' && c != u'\n') {
    Buffer += c;
    // A last line without a terminator still counts as a line.
    if (!ReadUnit(*FStream, c)) return static_cast<int64_t>(Buffer.size());
  }
  if (c == u'\r') ReadUnit(*FStream, c);  // the LF of CR LF, dropped whatever it is
  return static_cast<int64_t>(Buffer.size());
}

int64_t TTextStream::WriteLn(const std::u16string& Buffer) {
  std::string bytes;
  // Two bytes for each unit, plus two units for CR LF.
  bytes.reserve((Buffer.size() + 2) * 2);
  auto put = [&bytes](char16_t u) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  };
  for (char16_t u : Buffer) put(u);
  put(u'\r');
  put(u'\n');
  return FStream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int64_t TAnsiTextStream::ReadLn(std::string& Buffer) {
  Buffer.clear();
  char c;
  if (FStream->Read(&c, 1) != 1) return -1;
  while (c != '\r' && c != '\n') {
    Buffer += c;
    if (FStream->Read(&c, 1) != 1) return static_cast<int64_t>(Buffer.size());
  }
  if (c == '\r') FStream->Read(&c, 1);  // the LF of CR LF, dropped whatever it is
  return static_cast<int64_t>(Buffer.size());
}

int64_t TAnsiTextStream::WriteLn(const std::string& Buffer) {
  std::string bytes = Buffer + "\r\n";
  return FStream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace tarvex::script
