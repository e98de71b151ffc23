#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::script {

// The character source of TKSParser.
class TKSBaseParserInput {
 public:
  virtual ~TKSBaseParserInput() = default;
  virtual bool EndOfInput() const = 0;
  // Delivers the next character; false at the end of the input.
  virtual bool NextChar(char& ch) = 0;
  virtual void Reset() = 0;
  // relativeto -1: to the position bytes; 0: bytes forward; 1: bytes back.
  virtual void Seek(int64_t bytes, int relativeto) = 0;
};

// A text held in memory, trimmed when it is set.
class TKSStringParserInput : public TKSBaseParserInput {
 public:
  explicit TKSStringParserInput(std::string_view Abuff);

  // Trims Abuff, keeps it and resets the input.
  void SetBuff(std::string_view Abuff);
  const std::string& Buff() const { return fbuff; }
  // The characters consumed so far.
  size_t Position() const { return buffpos; }

  bool EndOfInput() const override;
  bool NextChar(char& ch) override;
  void Reset() override;
  void Seek(int64_t bytes, int relativeto) override;

 private:
  std::string fbuff;
  size_t buffpos = 0;
};

}  // namespace tarvex::script
