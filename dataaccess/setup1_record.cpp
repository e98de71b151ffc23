/*
 * Loads the fixed-size setup record from disk into a zeroed byte array and reads its name tables
 * out of it on demand. Each table is a run of fixed-width slots: a length byte followed by up to
 * the table's length in characters. Until LoadFromFile has read a file, every entry reads as an
 * empty string.
 */
#include "dataaccess/setup1_record.h"

#include <fstream>
#include <stdexcept>

#include "dataaccess/rpro_settings.h"

namespace tarvex::dataaccess {

namespace setup1 = rda2::setup1;

void TSetup1Record::LoadFromFile(const std::filesystem::path& file) {
  // Cleared first, so a short file or a missing one leaves the unread tail at zero; a zero length
  // byte reads as an empty entry.
  Clear();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ERProSettingsException("The Retail Pro settings record cannot be read: " + file.string());
  // A short read sets failbit and eofbit but not badbit, so only a real read failure raises below.
  in.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  if (in.bad())
    throw ERProSettingsException("The Retail Pro settings record cannot be read: " + file.string());
}

std::string TSetup1Record::Entry(const setup1::StringTable& table, size_t index) const {
  if (index >= table.count) throw std::out_of_range("Argument out of range");
  // Slots are length + 1 bytes apart. With offset 100 and length 20, entry 2 starts at 100 + 2 *
  // 21 = 142: its length byte is there and its text starts at 143.
  size_t at = table.offset + index * (table.length + 1);
  // The length byte of a damaged record may claim more than the entry holds.
  size_t length = std::min<size_t>(Bytes[at], table.length);
  return std::string(reinterpret_cast<const char*>(Bytes.data()) + at + 1, length);
}

std::string TSetup1Record::Version() const {
  return Entry(setup1::kVersion, 0);
}
std::string TSetup1Record::CreditCardNames(size_t index) const {
  return Entry(setup1::kCreditCardNames, index);
}
std::string TSetup1Record::FeeNames(size_t index) const {
  return Entry(setup1::kFeeNames, index);
}
std::string TSetup1Record::DiscReasonNames(size_t index) const {
  return Entry(setup1::kDiscReasonNames, index);
}
std::string TSetup1Record::PriceLevels(size_t index) const {
  return Entry(setup1::kPriceLevels, index);
}

std::string_view TSetup1Record::POInstructions() const {
  return {reinterpret_cast<const char*>(Bytes.data()) + setup1::kPOInstructionsOffset,
          setup1::kPOInstructionsSize};
}

std::string_view TSetup1Record::StoreCodes() const {
  return {reinterpret_cast<const char*>(Bytes.data()) + setup1::kStoreCodesOffset, setup1::kStoreCodesSize};
}

}  // namespace tarvex::dataaccess
