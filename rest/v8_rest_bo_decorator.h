#pragma once

#include "rest/rest_bo_decorator.h"

namespace tarvex::dataaccess {
class TRdaDBWrapper;
}

namespace tarvex::rest {

// Binds a business object to the Retail Pro 8 processor of a session's RDA2 connection.
class TV8RESTBODecorator : public TRESTBODecorator {
 public:
  TV8RESTBODecorator(TAbstractRESTBO* ABO, dataaccess::TRdaDBWrapper* AAdapter)
      : TRESTBODecorator(ABO), FAdapter(AAdapter) {}

  // A new REST processor on FAdapter; the caller frees it.
  std::unique_ptr<script::TTarvexScriptLanguageCommon> CreateProcessorInstance() override;
  void CleanUp() { FAdapter = nullptr; }
  void Init() { FAdapter = nullptr; }

  // The session's connection, not owned; the handler may replace it.
  dataaccess::TRdaDBWrapper* FAdapter;
};

}  // namespace tarvex::rest
