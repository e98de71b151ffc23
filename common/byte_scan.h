#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

// Finding the first byte of a text that a writer has to escape, eight bytes at
// a time: most values hold none, and are then looked over in a few steps.
namespace tarvex::common::byte_scan {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Each gives the high bit of the bytes of AWord it looks for; a byte after one
// of them may be marked too (a borrow), never one before the first.
// The high bit of each byte of AWord that is zero; none when no byte is.
constexpr uint64_t ZeroBytes(uint64_t AWord) {
  return (AWord - kOnes) & ~AWord & kHighBits;
}
// The bytes of AWord that are AByte.
constexpr uint64_t HasByte(uint64_t AWord, unsigned char AByte) {
  return ZeroBytes(AWord ^ (kOnes * AByte));
}
// The bytes of AWord below ALimit (at most 0x80).
constexpr uint64_t HasBelow(uint64_t AWord, unsigned char ALimit) {
  return (AWord - kOnes * ALimit) & ~AWord & kHighBits;
}
// The bytes of AWord of 0x80 or above.
constexpr uint64_t HasHigh(uint64_t AWord) {
  return AWord & kHighBits;
}

// The position of the first byte from AFrom on that AMarks marks, npos when
// none is. AMarks gives of eight bytes (the first in the lowest) the high bit
// of each byte that is one looked for, and may mark bytes after the first it
// marks, never one before it. The last bytes of a longer text are read with
// the eight that end it (those before were looked over already and hold none);
// a text shorter than eight with bytes after it that are not looked at.
template <class TMarks>
size_t FindFirst(std::string_view AText, size_t AFrom, TMarks AMarks) {
  static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
  const size_t size = AText.size();
  const char* data = AText.data();
  const auto found = [](size_t AAt, uint64_t AFound) {
    return AAt + static_cast<size_t>(std::countr_zero(AFound)) / 8;
  };
  uint64_t word;
  if (AFrom >= size) return std::string_view::npos;
  if (size - AFrom < 8) {
    char bytes[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    for (size_t i = 0; i < size - AFrom; ++i) bytes[i] = data[AFrom + i];
    std::memcpy(&word, bytes, 8);
    // Only the text's own bytes count, whatever the padding would be marked as.
    const uint64_t marks = AMarks(word) & (~uint64_t{0} >> (64 - 8 * (size - AFrom)));
    return marks != 0 ? found(AFrom, marks) : std::string_view::npos;
  }
  size_t at = AFrom;
  for (; at + 8 <= size; at += 8) {
    std::memcpy(&word, data + at, 8);
    if (const uint64_t marks = AMarks(word); marks != 0) return found(at, marks);
  }
  if (at == size) return std::string_view::npos;
  std::memcpy(&word, data + size - 8, 8);
  const uint64_t marks = AMarks(word);
  return marks != 0 ? found(size - 8, marks) : std::string_view::npos;
}

}  // namespace tarvex::common::byte_scan
