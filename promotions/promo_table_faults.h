#pragma once

#include <string>
#include <string_view>
#include <vector>

// The rule tables the engine could not read. A buy-and-get or quantity table
// that cannot be read leaves the posts of invoice items succeeding without the
// discounts of its rules, so the fault is logged and kept for the monitor
// rather than only raised inside a run.
namespace tarvex::promotions {

struct TPromoTableFault {
  std::string Table;
  std::string Reason;
  bool operator==(const TPromoTableFault&) const = default;
};

// The text the log and the monitor give for a fault.
std::string PromoTableFaultText(const TPromoTableFault& AFault);

// ATable could not be read for AReason. Logged at level 0 when the table was
// readable until now or failed for another reason: once for each time the
// database turns out to be broken, not at every post.
void ReportUnreadablePromoTable(std::string_view ATable, const std::string& AReason);
// ATable was read: a fault it had is over.
void ReportReadablePromoTable(std::string_view ATable);
// The tables that cannot be read now, in the order their faults began.
std::vector<TPromoTableFault> UnreadablePromoTables();
// Forgets every fault: the promotions are loaded anew.
void ClearPromoTableFaults();

// Reads the buy-and-get and quantity tables of the promotions database at
// APath once and reports each. A database that does not open is left to the
// runs, whose posts then fail with that error.
void CheckPromoTables(const std::string& APath);

}  // namespace tarvex::promotions
