#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rest/abstract_rest_bo.h"

namespace tarvex::rest {

// One registration: a business-object type and the class that serves it.
class TBOClassEntry {
 public:
  TBOClassEntry(int32_t ABOType, TBOClass ABOClass) : FBOType(ABOType), FBOClass(ABOClass) {}

  int32_t FBOType;
  TBOClass FBOClass;
};

// The registry of the REST business-object classes.
class TBOFactory {
 public:
  // Appends an entry; a type may be registered more than once.
  void RegisterBOClass(int32_t ABOType, TBOClass AClass);
  // A new business object of the newest class registered for the type; a
  // plain TAbstractRESTBO (no record-id column) when none is. The caller owns it.
  std::unique_ptr<TAbstractRESTBO> BOforType(int32_t ABOType) const;
  size_t Count() const;
  // The types registered, each once, in the order of their first registration.
  std::vector<int32_t> RegisteredTypes() const;

 private:
  mutable std::mutex FLock;
  std::vector<TBOClassEntry> FBOClasses;
};

// The process-wide registry, empty until RegisterRESTBOClasses runs.
TBOFactory& BOFactory();

// Registers the fourteen resource classes in the process-wide registry, once;
// the server calls it at start-up, later calls do nothing.
void RegisterRESTBOClasses();
// Registers them in AFactory (in the order 5, 27, 200, 201, 8, 32, 19, 24, 20,
// 42, 12, 202, 30, 31).
void RegisterRESTBOClasses(TBOFactory& AFactory);

}  // namespace tarvex::rest
