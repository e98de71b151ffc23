/*
 * Keeps one process-wide list of rule tables that failed to read, at most one entry per table
 * name, behind a single lock, and logs each new or changed fault. CheckPromoTables opens the
 * database once, reads the buy-and-get and quantity tables, and marks each readable or unreadable.
 * A database that does not open leaves the list as it was. Readers get a copy of the list, so they
 * never hold the lock while using it.
 */
#include "promotions/promo_table_faults.h"

#include "common/logging.h"
#include "promotions/promo_data_objects.h"
#include "promotions/promo_store.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace tarvex::promotions {
namespace {

// Guards gFaults; every function here takes it before touching the list.
std::mutex gLock;
std::vector<TPromoTableFault> gFaults;

}  // namespace

std::string PromoTableFaultText(const TPromoTableFault& AFault) {
  return "The promotions table \"" + AFault.Table +
         "\" cannot be read, so its rules give no discounts: " + AFault.Reason;
}

void ReportUnreadablePromoTable(std::string_view ATable, const std::string& AReason) {
  TPromoTableFault fault{std::string(ATable), AReason};
  {
    std::lock_guard lock(gLock);
    auto known = std::find_if(gFaults.begin(), gFaults.end(),
                              [&](const TPromoTableFault& AKnown) { return AKnown.Table == fault.Table; });
    // The same table failing for the same reason returns without logging, so repeated failures log
    // once; a new reason replaces the entry in place, keeping its position, and is logged again.
    if (known != gFaults.end() && *known == fault) return;
    if (known != gFaults.end())
      *known = fault;
    else
      gFaults.push_back(fault);
  }
  // Logged after the lock is released, so the log call never runs while gLock is held.
  common::LogMsg(0, PromoTableFaultText(fault), common::kLogError, "TPromotions");
}

void ReportReadablePromoTable(std::string_view ATable) {
  std::lock_guard lock(gLock);
  std::erase_if(gFaults, [&](const TPromoTableFault& AKnown) { return AKnown.Table == ATable; });
}

std::vector<TPromoTableFault> UnreadablePromoTables() {
  std::lock_guard lock(gLock);
  return gFaults;
}

void ClearPromoTableFaults() {
  std::lock_guard lock(gLock);
  gFaults.clear();
}

void CheckPromoTables(const std::string& APath) {
  std::unique_ptr<PromoStore> store;
  try {
    store = OpenPromoStore(APath);
  } catch (const std::exception&) {
    return;
  }
  // Query reads every row, so a cell that does not convert also marks the table unreadable.
  for (const PromoTableDef* table : {&TBOGO::Table(), &TQtyDisc::Table()}) {
    try {
      store->Query(*table);
      ReportReadablePromoTable(table->Name);
    } catch (const std::exception& e) {
      // Start-up goes on whatever the file holds.
      ReportUnreadablePromoTable(table->Name, e.what());
    }
  }
}

}  // namespace tarvex::promotions
