#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "script/script_session.h"

namespace tarvex::dataaccess {
class TRdaDBPool;
class TRdaDBWrapper;
}  // namespace tarvex::dataaccess
namespace tarvex::script {
class TTarvexScriptLanguageCommon;
}

namespace tarvex::server {

using TScriptProcessor = script::TTarvexScriptLanguageCommon;

class TTarvexAuthentication;

// What a script processor sees of a login session.
class TScriptSessionView : public script::IScriptSession {
 public:
  explicit TScriptSessionView(const TTarvexAuthentication& ASession) : FSession(ASession) {}
  bool TiePermissionsToRProUser() const override;
  int32_t EmployeeID() const override;
  // The document of the process's configuration (Configuration()).
  void MarshallDeviceConfig(const std::string& ADevice, const std::string& AUsername,
                            const std::string& AAdditional, std::string& AResult) const override;

 private:
  const TTarvexAuthentication& FSession;
};

// Hands out script processors, each on a connection of its own for as long as
// it lives. The script server and the monitor's test panel take one per run.
class TScriptProcessorSource {
 public:
  virtual ~TScriptProcessorSource() = default;
  // A new processor on its connection; raises when no connection can be had.
  virtual std::unique_ptr<TScriptProcessor> AllocateProcessor() = 0;
  // Frees the processor, then gives its connection back. Never raises: a
  // failure of either half is logged.
  virtual void DeallocateProcessor(std::unique_ptr<TScriptProcessor> AProcessor) = 0;
};

// Retail Pro 8 processors on connections of the pool, taken with workstation 1.
class TPoolProcessorSource : public TScriptProcessorSource {
 public:
  explicit TPoolProcessorSource(dataaccess::TRdaDBPool& APool) : FPool(APool) {}
  std::unique_ptr<TScriptProcessor> AllocateProcessor() override;
  void DeallocateProcessor(std::unique_ptr<TScriptProcessor> AProcessor) override;

 private:
  dataaccess::TRdaDBPool& FPool;
  std::mutex FLock;
  // Which connection each processor handed out runs on.
  std::map<const TScriptProcessor*, dataaccess::TRdaDBWrapper*> FConnections;
};

// A new Retail Pro 8 processor on the connection.
std::unique_ptr<TScriptProcessor> CreateV8Processor(dataaccess::TRdaDBWrapper& AConnection);

// The same over the process's pool (RdaDBPool()); what the monitor window is given.
std::unique_ptr<TScriptProcessor> AllocateProcessor();
void DeallocateProcessor(std::unique_ptr<TScriptProcessor> AProcessor);
// The process's source; raises while Initialize has made no pool.
TScriptProcessorSource& ProcessorSource();

}  // namespace tarvex::server
