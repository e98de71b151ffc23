#pragma once

#include <memory>

namespace tarvex::script {
class TTarvexScriptLanguageCommon;
}

namespace tarvex::rest {

class TAbstractRESTBO;

// Binds a REST business object to a script processor: the business object asks
// its decorator for a new processor for each operation and frees it after the run.
class TRESTBODecorator {
 public:
  explicit TRESTBODecorator(TAbstractRESTBO* ABO) : FBO(ABO) {}
  virtual ~TRESTBODecorator() = default;
  TRESTBODecorator(const TRESTBODecorator&) = delete;
  TRESTBODecorator& operator=(const TRESTBODecorator&) = delete;

  // A new processor; the caller owns it.
  virtual std::unique_ptr<script::TTarvexScriptLanguageCommon> CreateProcessorInstance() = 0;

  // The business object, not owned.
  TAbstractRESTBO* FBO;
};

}  // namespace tarvex::rest
