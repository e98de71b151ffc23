// Feeds arbitrary bytes to the held-file reader as the bytes of a held invoice's
// cache file (UTF-16LE, a byte-order mark dropped, then the record's XML image)
// and loads them into an invoice with item lines. Only the reader's own error may
// end a load; a document loaded writes an image that, loaded again, writes
// itself once more unchanged.
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/dao_exceptions.h"
#include "dataaccess/utf16_text.h"
#include "support/fake_dao.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarvex::dataaccess;
using testing::TFakeInvoiceDAO;

namespace {

// The bytes as THeldDocumentDAO reads a held file.
std::string FileText(std::string ABytes) {
  if (ABytes.size() >= 2 && static_cast<unsigned char>(ABytes[0]) == 0xFF &&
      static_cast<unsigned char>(ABytes[1]) == 0xFE)
    ABytes.erase(0, 2);
  return Utf16LEToCp1252(ABytes);
}

// The document's image after a load of AText; false when the reader refused it.
bool Load(const std::string& AText, std::string& AImage) {
  auto invoice = CreateDAO<TFakeInvoiceDAO>(5, nullptr, nullptr);
  invoice->Open();
  try {
    invoice->SetAsString(AText);
  } catch (const EDataAccessObjectException&) {
    return false;
  }
  AImage = invoice->GetAsString();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses whether the rest is the file's bytes or, to reach the
  // XML reader sooner, its text already converted.
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = (data[0] & 1) ? rest : FileText(std::move(rest));
  std::string image;
  if (!Load(text, image)) return 0;
  std::string again;
  if (!Load(image, again)) std::abort();
  std::string third;
  if (!Load(again, third) || third != again) std::abort();
  return 0;
}
