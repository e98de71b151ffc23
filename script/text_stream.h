#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Byte streams and the line-oriented text streams over them. Scripts are read
// through a TAnsiTextStream; web pages and other files through TTextStream.
namespace tarvex::script {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// The abstract stream: a position inside a sized run of bytes.
class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to Count bytes at the position and advances it; returns the bytes read.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes Count bytes at the position, growing the stream as needed; returns the bytes written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position (clamped to 0 .. Size) and returns it.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size() = 0;
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
};

// A stream over a text held in memory.
class TStringStream : public TStream {
 public:
  TStringStream() = default;
  explicit TStringStream(std::string AData) : FData(std::move(AData)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  const std::string& DataString() const { return FData; }

 private:
  std::string FData;
  size_t FPosition = 0;
};

// A line-oriented wrapper over a stream it owns, reading and writing 16-bit
// little-endian code units (UTF-16), one unit a character.
class TTextStream : public TStream {
 public:
  explicit TTextStream(std::unique_ptr<TStream> Stream);
  int64_t Read(void* Buffer, int64_t Count) override { return FStream->Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FStream->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FStream->Seek(Offset, Origin); }
  int64_t Size() override { return FStream->Size(); }
  // One line up to CR or LF (not kept); after a CR the next character is taken as
  // its LF and dropped, whatever it is. Returns the line's length, or -1 when not
  // even one character could be read.
  virtual int64_t ReadLn(std::u16string& Buffer);
  // Writes Buffer and CR LF; returns the bytes written.
  virtual int64_t WriteLn(const std::u16string& Buffer);
  bool IsEOF();

 protected:
  std::unique_ptr<TStream> FStream;
};

// The same over single bytes (the script's CP1252 text).
class TAnsiTextStream : public TTextStream {
 public:
  using TTextStream::ReadLn;
  using TTextStream::TTextStream;
  using TTextStream::WriteLn;
  virtual int64_t ReadLn(std::string& Buffer);
  virtual int64_t WriteLn(const std::string& Buffer);
};

}  // namespace tarvex::script
