// Access (Jet 3/4 and ACE) promotions databases, read through libmdb, so that a
// site's existing file keeps working. libmdb only reads here: the file is opened
// without write access.

#include "common/text.h"
#include "promotions/promo_store_backend.h"

// mdbtools.h opens an extern "C" block around its own includes; glib must come first.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace tarvex::promotions {
namespace {

using common::Variant;
using common::VarType;

static_assert(std::endian::native == std::endian::little,
              "Jet pages are read in place as little-endian values");

// libmdb converts each text into a buffer of its bind size, allocated per value:
// the default for texts (at most 255 characters), and for each memo a buffer
// sized from the memo's own length, so that no memo is cut short.
constexpr size_t kTextBindSize = 16 * 1024;
// A memo's length sits in the low 30 bits of its in-row header.
constexpr uint32_t kMemoLengthMask = 0x3FFFFFFF;
// One stored byte becomes at most three bytes of UTF-8.
constexpr size_t kUtf8BytesPerStoredByte = 3;
// Memos beyond this are refused rather than allocated (a damaged header).
constexpr size_t kMaxMemoBytes = 64 * 1024 * 1024;

struct CloseMdb {
  void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct FreeTable {
  void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
struct FreeGlibText {
  void operator()(char* text) const { g_free(text); }
};
using MdbPtr = std::unique_ptr<MdbHandle, CloseMdb>;
using TablePtr = std::unique_ptr<MdbTableDef, FreeTable>;
using GlibText = std::unique_ptr<char, FreeGlibText>;

// libmdb keeps Booleans in the row's null mask; it hands them out through bound
// text only, "0" or "1".
struct BoolBinding {
  std::vector<char> text = std::vector<char>(64, '\0');
  int length = 0;
};

bool IsLongValue(int AType) {
  return AType == MDB_MEMO || AType == MDB_OLE;
}

class AccessPromoStore : public PromoStore {
 public:
  AccessPromoStore(std::string APath, MdbPtr AMdb) : path_(std::move(APath)), mdb_(std::move(AMdb)) {}

  const std::string& Path() const override { return path_; }

  PromoQuery Query(const PromoTableDef& ATable) override {
    std::string name(ATable.Name);
    TablePtr table(mdb_read_table_by_name(mdb_.get(), name.data(), MDB_TABLE));
    if (!table) ThrowTableNotFound(path_, ATable);
    if (!mdb_read_columns(table.get())) ThrowReadFailed(ATable);

    // The file's column behind each column read, in reading order.
    std::vector<MdbColumn*> columns;
    for (const PromoColumnDef& wanted : ATable.Columns) {
      MdbColumn* found = nullptr;
      for (unsigned i = 0; i < table->num_cols && !found; ++i) {
        auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        if (common::SameText(column->name, wanted.Name)) found = column;
      }
      if (!found) ThrowColumnNotFound(ATable, wanted);
      columns.push_back(found);
    }

    std::vector<std::unique_ptr<BoolBinding>> bindings(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i]->col_type != MDB_BOOL) continue;
      bindings[i] = std::make_unique<BoolBinding>();
      mdb_bind_column(table.get(), columns[i]->col_num + 1, bindings[i]->text.data(), &bindings[i]->length);
    }

    std::vector<std::vector<Variant>> rows;
    mdb_rewind_table(table.get());
    while (mdb_fetch_row(table.get())) {
      std::vector<Variant> row(columns.size());
      // Long values live on pages of their own and reading them moves the page
      // buffer, so every value in the row's own page is taken first.
      for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < columns.size(); ++i)
          if (IsLongValue(columns[i]->col_type) == (pass == 1))
            row[i] = ConvertPromoCell(ReadValue(ATable, i, columns[i], bindings[i].get()), ATable,
                                      ATable.Columns[i], i > 0 ? &row[0] : nullptr);
      rows.push_back(std::move(row));
    }
    return PromoQuery(ATable, std::move(rows));
  }

 private:
  [[noreturn]] void ThrowReadFailed(const PromoTableDef& ATable) {
    throw EPromoDatabaseError("Reading table \"" + std::string(ATable.Name) + "\" of \"" + path_ +
                              "\" failed");
  }

  template <typename T>
  T InPage(const PromoTableDef& ATable, const MdbColumn* AColumn) {
    int start = AColumn->cur_value_start;
    if (start < 0 || static_cast<size_t>(start) + sizeof(T) > sizeof(mdb_->pg_buf)) ThrowReadFailed(ATable);
    T value;
    std::memcpy(&value, mdb_->pg_buf + start, sizeof(T));
    return value;
  }

  Variant Text(const PromoTableDef& ATable, GlibText AText) {
    if (!AText) ThrowReadFailed(ATable);
    return Variant(Utf8ToCp1252(AText.get()));
  }

  Variant ReadValue(const PromoTableDef& ATable, size_t AIndex, MdbColumn* AColumn,
                    const BoolBinding* ABool) {
    MdbHandle* mdb = mdb_.get();
    if (AColumn->col_type == MDB_BOOL) return Variant(ABool->length > 0 && ABool->text[0] == '1');
    if (AColumn->cur_value_len == 0) return Variant::Null();
    int start = AColumn->cur_value_start;
    switch (AColumn->col_type) {
      case MDB_BYTE:
        return Variant::Integer(VarType::UInt8, InPage<uint8_t>(ATable, AColumn));
      case MDB_INT:
        return Variant::Integer(VarType::Int16, InPage<int16_t>(ATable, AColumn));
      case MDB_LONGINT:
        return Variant(InPage<int32_t>(ATable, AColumn));
      // Currency is a count of ten-thousandths.
      case MDB_MONEY:
        return Variant::Float(VarType::Currency,
                              static_cast<double>(InPage<int64_t>(ATable, AColumn)) / 10000.0);
      case MDB_FLOAT:
        return Variant::Float(VarType::Single, InPage<float>(ATable, AColumn));
      case MDB_DOUBLE:
        return Variant(InPage<double>(ATable, AColumn));
      // Jet counts dates as the system does: days since 1899-12-30, the fraction the time of day.
      case MDB_DATETIME:
        return Variant::DateTime(InPage<double>(ATable, AColumn));
      case MDB_NUMERIC:
        return Text(ATable,
                    GlibText(mdb_numeric_to_string(mdb, start, AColumn->col_scale, AColumn->col_prec)));
      case MDB_REPID:
        return Text(ATable, GlibText(mdb_uuid_to_string(mdb->pg_buf, start)));
      case MDB_TEXT:
        return Text(ATable,
                    GlibText(mdb_col_to_string(mdb, mdb->pg_buf, start, MDB_TEXT, AColumn->cur_value_len)));
      case MDB_MEMO: {
        size_t stored = InPage<uint32_t>(ATable, AColumn) & kMemoLengthMask;
        size_t needed = stored * kUtf8BytesPerStoredByte + 16;
        if (needed > kMaxMemoBytes) ThrowReadFailed(ATable);
        mdb_set_bind_size(mdb, std::max(needed, kTextBindSize));
        GlibText text(mdb_col_to_string(mdb, mdb->pg_buf, start, MDB_MEMO, AColumn->cur_value_len));
        mdb_set_bind_size(mdb, kTextBindSize);
        return Text(ATable, std::move(text));
      }
      default:
        ThrowUnreadableCell(ATable, ATable.Columns[AIndex]);
    }
  }

  std::string path_;
  MdbPtr mdb_;
};

}  // namespace

std::unique_ptr<PromoStore> OpenAccessPromoStore(const std::string& APath) {
  MdbPtr mdb(mdb_open(APath.c_str(), MDB_NOFLAGS));
  if (!mdb || !mdb_read_catalog(mdb.get(), MDB_TABLE)) ThrowConnectionFailed(APath);
  mdb_set_boolean_fmt_numbers(mdb.get());
  mdb_set_bind_size(mdb.get(), kTextBindSize);
  return std::make_unique<AccessPromoStore>(APath, std::move(mdb));
}

}  // namespace tarvex::promotions
