/*
 * Builds a new REST script processor for the decorated business object, bound to the decorator's
 * current connection adapter.
 */
#include "rest/v8_rest_bo_decorator.h"

#include "rest/rest_script_processor.h"

namespace tarvex::rest {

std::unique_ptr<script::TTarvexScriptLanguageCommon> TV8RESTBODecorator::CreateProcessorInstance() {
  return std::make_unique<TRESTScriptProcessor>(FAdapter);
}

}  // namespace tarvex::rest
