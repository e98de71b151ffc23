#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "dataaccess/rda2/setup1_layout.h"

namespace tarvex::dataaccess {

// RPro/setup1.dat, the fixed-layout settings record of the Retail folder, kept as raw
// bytes. The name tables are read from it on demand.
class TSetup1Record {
 public:
  static constexpr size_t kSize = rda2::setup1::kRecordSize;

  TSetup1Record() { Clear(); }

  void Clear() { Bytes.fill(0); }
  // Fills the record from the start of the file, up to kSize bytes (a shorter file leaves the
  // rest zero); a missing file leaves it zero. Raises ERProSettingsException when the file
  // exists but cannot be read.
  void LoadFromFile(const std::filesystem::path& file);

  std::string Version() const;
  // Entries counted from 0; an index out of range raises std::out_of_range. A length byte
  // above the entry's size reads as the whole entry.
  std::string CreditCardNames(size_t index) const;  // 8 entries
  std::string FeeNames(size_t index) const;         // 8 entries
  std::string DiscReasonNames(size_t index) const;  // 8 entries
  std::string PriceLevels(size_t index) const;      // 241 entries
  // Not interpreted by this system; raw bytes.
  std::string_view POInstructions() const;
  std::string_view StoreCodes() const;

  std::array<uint8_t, kSize> Bytes;

 private:
  std::string Entry(const rda2::setup1::StringTable& table, size_t index) const;
};

}  // namespace tarvex::dataaccess
