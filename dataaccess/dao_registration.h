#pragma once

namespace tarvex::dataaccess {

class TTarvexDAOFactory;

// Registers the customer and inventory data-access classes (datasets 2, 4,
// 200 and 201). The start-up calls it once, before any listener runs.
void RegisterTarvexV8DataAccessObjects(TTarvexDAOFactory& AFactory);

}  // namespace tarvex::dataaccess
