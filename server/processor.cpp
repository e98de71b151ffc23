/*
 * Hands out script processors, each tied to a connection taken from the data-access pool, and
 * gives both back. TPoolProcessorSource records which connection each of its processors runs on,
 * so deallocation frees the processor and then returns that connection. TProcessPoolSource is the
 * process-wide source behind ProcessorSource. On each allocation it builds a pool source over
 * whatever RdaDBPool returns at that moment and remembers which source made each processor. A
 * processor therefore goes back to the pool it came from, even if RdaDBPool later returns another.
 */
#include "server/processor.h"

#include <exception>
#include <string>
#include <utility>

#include "common/exception.h"
#include "common/logging.h"
#include "dataaccess/rda_db_pool.h"
#include "script/script_language_common.h"
#include "script/v8_script_language.h"
#include "server/authentication.h"
#include "server/config_file.h"
#include "server/initialize.h"

namespace tarvex::server {
namespace {

constexpr int32_t kPoolWorkstation = 1;

// Catches std::exception from the processor's destructor and logs it, so deallocation still goes
// on to return the connection.
void FreeProcessor(std::unique_ptr<TScriptProcessor> AProcessor) {
  try {
    AProcessor.reset();
  } catch (const std::exception& e) {
    common::LogMsg(0,
                   std::string(common::ExceptionClassName(e)) + ":  exception freeing Processor: " + e.what(),
                   common::kLogInfo, "DeallocateProcessor");
  }
}

// A failure while returning a connection is logged and not raised.
void GiveBack(dataaccess::TRdaDBPool& APool, dataaccess::TRdaDBWrapper* AConnection) {
  try {
    APool.Deallocate(AConnection);
  } catch (const std::exception& e) {
    common::LogMsg(
        0, std::string(common::ExceptionClassName(e)) + ":  exception deallocating RdaDB: " + e.what(),
        common::kLogInfo, "DeallocateProcessor");
  }
}

// Follows the pool of the moment: each processor goes back to the pool it came from.
class TProcessPoolSource : public TScriptProcessorSource {
 public:
  std::unique_ptr<TScriptProcessor> AllocateProcessor() override {
    dataaccess::TRdaDBPool* pool = RdaDBPool();
    if (!pool) throw common::Exception("No connection pool: the server is not initialised");
    auto source = std::make_unique<TPoolProcessorSource>(*pool);
    std::unique_ptr<TScriptProcessor> processor = source->AllocateProcessor();
    std::lock_guard lock(FLock);
    // The processor is recorded only after it exists. If allocation throws, the temporary source
    // is destroyed and nothing is registered.
    FSources.emplace(processor.get(), std::move(source));
    return processor;
  }

  void DeallocateProcessor(std::unique_ptr<TScriptProcessor> AProcessor) override {
    if (!AProcessor) return;
    std::unique_ptr<TPoolProcessorSource> source;
    {
      std::lock_guard lock(FLock);
      auto found = FSources.find(AProcessor.get());
      // A processor this source never made is still freed, but no connection is returned for it.
      if (found == FSources.end()) {
        FreeProcessor(std::move(AProcessor));
        return;
      }
      source = std::move(found->second);
      FSources.erase(found);
    }
    // This runs after FLock is released, so freeing and returning never hold the lock. The
    // per-processor source is destroyed when this call ends.
    source->DeallocateProcessor(std::move(AProcessor));
  }

 private:
  std::mutex FLock;
  std::map<const TScriptProcessor*, std::unique_ptr<TPoolProcessorSource>> FSources;
};

}  // namespace

bool TScriptSessionView::TiePermissionsToRProUser() const {
  return FSession.User().TiePermissionsToRProUser;
}

int32_t TScriptSessionView::EmployeeID() const {
  return FSession.User().EmployeeID;
}

void TScriptSessionView::MarshallDeviceConfig(const std::string& ADevice, const std::string& AUsername,
                                              const std::string& AAdditional, std::string& AResult) const {
  server::MarshallDeviceConfig(ADevice, AUsername, AAdditional, AResult);
}

std::unique_ptr<TScriptProcessor> TPoolProcessorSource::AllocateProcessor() {
  dataaccess::TRdaDBWrapper* connection = FPool.Allocate(kPoolWorkstation);
  std::unique_ptr<TScriptProcessor> processor;
  try {
    processor = CreateV8Processor(*connection);
  } catch (...) {
    GiveBack(FPool, connection);
    throw;
  }
  std::lock_guard lock(FLock);
  FConnections.emplace(processor.get(), connection);
  return processor;
}

void TPoolProcessorSource::DeallocateProcessor(std::unique_ptr<TScriptProcessor> AProcessor) {
  if (!AProcessor) return;
  dataaccess::TRdaDBWrapper* connection = nullptr;
  {
    std::lock_guard lock(FLock);
    auto found = FConnections.find(AProcessor.get());
    if (found != FConnections.end()) {
      connection = found->second;
      FConnections.erase(found);
    }
  }
  // The processor holds a pointer to its connection, so it is freed first. The connection is never
  // back in the pool while a processor still points to it.
  FreeProcessor(std::move(AProcessor));
  if (connection) GiveBack(FPool, connection);
}

std::unique_ptr<TScriptProcessor> CreateV8Processor(dataaccess::TRdaDBWrapper& AConnection) {
  return std::make_unique<script::TTarvexV8ScrLang>(&AConnection);
}

TScriptProcessorSource& ProcessorSource() {
  // A function-local static, built on the first call and shared by all threads; its FLock guards
  // the map.
  static TProcessPoolSource source;
  return source;
}

std::unique_ptr<TScriptProcessor> AllocateProcessor() {
  return ProcessorSource().AllocateProcessor();
}

void DeallocateProcessor(std::unique_ptr<TScriptProcessor> AProcessor) {
  ProcessorSource().DeallocateProcessor(std::move(AProcessor));
}

}  // namespace tarvex::server
