#pragma once

#include <cstddef>

// The byte layout of RPro/setup1.dat, the fixed-layout settings record of the Retail
// folder: read by the Retail Pro settings, written by the demo seed. A short string of
// n characters is one length byte followed by n single-byte characters.
namespace tarvex::rda2::setup1 {

inline constexpr size_t kRecordSize = 3462;

struct StringTable {
  size_t offset;  // first byte of entry 0
  size_t count;   // entries
  size_t length;  // characters per entry (the entry takes length + 1 bytes)
};

inline constexpr StringTable kVersion = {0, 1, 5};
inline constexpr StringTable kCreditCardNames = {517, 8, 6};
inline constexpr StringTable kFeeNames = {573, 8, 6};
inline constexpr StringTable kDiscReasonNames = {629, 8, 6};
inline constexpr StringTable kPriceLevels = {688, 241, 6};
inline constexpr size_t kPOInstructionsOffset = 209;
inline constexpr size_t kPOInstructionsSize = 305;
inline constexpr size_t kStoreCodesOffset = 2502;
inline constexpr size_t kStoreCodesSize = 960;

}  // namespace tarvex::rda2::setup1
