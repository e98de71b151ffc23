/*
 * Maps business-object type numbers to creator functions and makes a new object for a type on
 * request. All registrations sit in one vector behind a mutex. RegisterRESTBOClasses fills the
 * process-wide instance once, and BOforType then searches it each time an object is needed.
 */
#include "rest/bo_factory.h"

#include <algorithm>

#include "rest/child_resource_bos.h"
#include "rest/resource_bos.h"

namespace tarvex::rest {

void TBOFactory::RegisterBOClass(int32_t ABOType, TBOClass AClass) {
  std::lock_guard lock(FLock);
  FBOClasses.emplace_back(ABOType, AClass);
}

std::unique_ptr<TAbstractRESTBO> TBOFactory::BOforType(int32_t ABOType) const {
  TBOClass creator = nullptr;
  {
    std::lock_guard lock(FLock);
    // The search runs from the back, so a later registration of a type overrides an earlier one:
    // registering 27 twice makes the second creator win.
    for (auto it = FBOClasses.rbegin(); it != FBOClasses.rend(); ++it) {
      if (it->FBOType == ABOType) {
        creator = it->FBOClass;
        break;
      }
    }
  }
  // The creator runs after the lock is released, so constructing the object never holds the
  // registry lock.
  if (creator) return creator(ABOType);
  return std::make_unique<TAbstractRESTBO>(ABOType);
}

size_t TBOFactory::Count() const {
  std::lock_guard lock(FLock);
  return FBOClasses.size();
}

std::vector<int32_t> TBOFactory::RegisteredTypes() const {
  std::lock_guard lock(FLock);
  std::vector<int32_t> types;
  // A linear search keeps only the first occurrence of each type, which preserves the order of
  // first registration.
  for (const TBOClassEntry& entry : FBOClasses)
    if (std::find(types.begin(), types.end(), entry.FBOType) == types.end()) types.push_back(entry.FBOType);
  return types;
}

TBOFactory& BOFactory() {
  static TBOFactory factory;
  return factory;
}

void RegisterRESTBOClasses(TBOFactory& AFactory) {
  // clang-format off
  AFactory.RegisterBOClass(5,   CreateBOOf<TCustomerRESTBO>);
  AFactory.RegisterBOClass(27,  CreateBOOf<TInventoryRESTBO>);
  AFactory.RegisterBOClass(200, CreateBOOf<TInventoryQuantitiesRESTBO>);
  AFactory.RegisterBOClass(201, CreateBOOf<TInventoryPricesRESTBO>);
  AFactory.RegisterBOClass(8,   CreateBOOf<TInvoiceRESTBO>);
  AFactory.RegisterBOClass(32,  CreateBOOf<TInvoiceItemsRESTBO>);
  AFactory.RegisterBOClass(19,  CreateBOOf<TTendersRESTBO>);
  AFactory.RegisterBOClass(24,  CreateBOOf<TSalesOrderRESTBO>);
  AFactory.RegisterBOClass(20,  CreateBOOf<TSOItemsRESTBO>);
  AFactory.RegisterBOClass(42,  CreateBOOf<TSODepositsRESTBO>);
  AFactory.RegisterBOClass(12,  CreateBOOf<TSlipRestBO>);
  AFactory.RegisterBOClass(202, CreateBOOf<TSlipItemsRESTBO>);
  AFactory.RegisterBOClass(30,  CreateBOOf<TPurchaseOrderRESTBO>);
  AFactory.RegisterBOClass(31,  CreateBOOf<TPOItemsRESTBO>);
  // clang-format on
}

void RegisterRESTBOClasses() {
  static std::once_flag once;
  // call_once makes any number of calls, concurrent ones included, register the classes exactly
  // once.
  std::call_once(once, [] { RegisterRESTBOClasses(BOFactory()); });
}

}  // namespace tarvex::rest
