/*
 * Maps between script business-object types, table ids, slots and handles using fixed tables and
 * ranges. The two name and id look-ups scan their tables linearly and return 0 or empty when
 * nothing matches. TableIDToSlot folds three id ranges into kDAOSlotCount slots, and SlotToHandle
 * turns the slots behind the first 30 back into their ids.
 */
#include "dataaccess/bo_type_maps.h"

#include <string_view>

namespace tarvex::dataaccess {

namespace {

struct TScriptBORow {
  int32_t ScriptID;
  int32_t TableID;
};

constexpr TScriptBORow kScriptBOTable[] = {
    {1, 11},   {2, 106},  {3, 10},   {5, 2},    {6, 1},     {8, 5},     {10, 6},
    {17, 3},   {20, 102}, {22, 105}, {24, 7},   {26, 8},    {27, 4},    {28, 17},
    {29, 110}, {31, 100}, {32, 101}, {42, 103}, {200, 200}, {201, 201}, {202, 202},
};

struct TTableNameRow {
  int32_t TableID;
  std::string_view Name;
};

constexpr TTableNameRow kTableNames[] = {
    {1, "Department"},
    {2, "Customer"},
    {3, "Vendor"},
    {4, "Item"},
    {5, "Invoice"},
    {6, "POHist"},
    {7, "SalesOrder"},
    {8, "Voucher"},
    {9, "Voucher"},
    {10, "AsnVoucher"},
    {11, "Memo"},
    {12, "Slip"},
    {13, "SubLocDef"},
    {14, "SubLoc"},
    {15, "MovNotes"},
    {16, "MovOrders"},
    {17, "TransferOrderItemBO"},
    {100, "POItemBO"},
    {101, "InvoiceItemBO"},
    {102, "SOItemBO"},
    {103, "SODeposits"},
    {104, "SOHistory"},
    {105, "VoucherItem"},
    {106, "MemoItem"},
    {107, "SlipItem"},
    {108, "MovNoteItem"},
    {109, "MovOrdItem"},
    {110, "TransferOrderItemBO"},
    {200, "Quantities"},
    {201, "Prices"},
};

constexpr int32_t kFirstChildTableID = 100;
constexpr int32_t kLastChildTableID = 111;
constexpr int32_t kFirstInventoryGroupID = 200;
constexpr int32_t kLastInventoryGroupID = 202;
constexpr int32_t kPlainSlots = 30;

}  // namespace

int32_t TableIDToSlot(int32_t ATableID) {
  if (ATableID >= 0 && ATableID < kPlainSlots) return ATableID;
  // Child ids 100 to 111 land in slots 18 to 29; for example, 101 minus 82 gives slot 19.
  if (ATableID >= kFirstChildTableID && ATableID <= kLastChildTableID) return ATableID - 82;
  if (ATableID >= kFirstInventoryGroupID && ATableID <= kLastInventoryGroupID)
    return kPlainSlots + (ATableID - kFirstInventoryGroupID);
  // Any other number raises ERangeError, including negative numbers, 30 to 99, 112 to 199 and
  // above 202.
  throw ERangeError("Range check error: " + std::to_string(ATableID) + " is no table id or handle");
}

int32_t SlotToHandle(int32_t ASlot) {
  // Every other slot is returned as it is, so slot 19 gives handle 19, not table id 101.
  if (ASlot >= kPlainSlots && ASlot < kDAOSlotCount) return kFirstInventoryGroupID + (ASlot - kPlainSlots);
  return ASlot;
}

int32_t ScriptBOIDToV8TableID(int32_t AScriptID) {
  for (const auto& row : kScriptBOTable)
    if (row.ScriptID == AScriptID) return row.TableID;
  return 0;
}

std::string V8TableIDToV9TableName(int32_t ATableID) {
  for (const auto& row : kTableNames)
    if (row.TableID == ATableID) return std::string(row.Name);
  return std::string();
}

}  // namespace tarvex::dataaccess
