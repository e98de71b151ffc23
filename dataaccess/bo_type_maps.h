#pragma once

#include "common/conversion_errors.h"

#include <cstdint>
#include <string>

// The numbers that name business objects: script object types, RDA2 table ids
// (dataset ids), the slots a connection keeps its objects in, and the handles
// the script language hands out for them.
namespace tarvex::dataaccess {

// Raised for a table id or handle that has no slot.
using common::ERangeError;

// Slots 0 to 29 hold table ids 0 to 29 and the child tables 100 to 111 (slots
// 18 to 29); the inventory quantities, prices and the third id of that group
// (200 to 202) have slots of their own behind them, so they never meet the
// invoice items, sales-order items or deposits of table ids 101 to 103.
inline constexpr int32_t kDAOSlotCount = 33;

// The slot of a table id or handle (numbers below 30 are their own slot);
// raises ERangeError for a number without one.
int32_t TableIDToSlot(int32_t ATableID);

// The handle that maps back to a slot: the slot number itself, or for the
// slots behind the first 30 the table id they hold.
int32_t SlotToHandle(int32_t ASlot);

// The table id of a script business-object type; 0 when the type is not served.
int32_t ScriptBOIDToV8TableID(int32_t AScriptID);

// The Retail Pro table name of a table id; empty when there is none.
std::string V8TableIDToV9TableName(int32_t ATableID);

}  // namespace tarvex::dataaccess
