/*
 * Builds a business object for one request the way the request handler does. The factory makes it
 * by type, a TV8RESTBODecorator over the given wrapper is attached, and then the format, columns,
 * filters, an empty sort list, start and limit are set in turn.
 */
#pragma once

// A business object set up for one request on a connection, as the request
// handler sets it up.
#include <memory>
#include <string>

#include "common/http_utils.h"
#include "rest/bo_factory.h"
#include "rest/v8_rest_bo_decorator.h"

namespace tarvex::rest::testing {

inline std::unique_ptr<TAbstractRESTBO> NewRequestBO(TBOFactory& AFactory, int32_t AType,
                                                     dataaccess::TRdaDBWrapper* AWrapper,
                                                     common::TAcceptType AFormat, const std::string& ACols,
                                                     const std::string& AFilters,
                                                     const std::string& AStart = "",
                                                     const std::string& ALimit = "") {
  auto bo = AFactory.BOforType(AType);
  // The decorator is handed bo.get(), while bo keeps ownership of the decorator through
  // FDecorator.
  bo->FDecorator = std::make_unique<TV8RESTBODecorator>(bo.get(), AWrapper);
  bo->SetFormat(AFormat);
  bo->SetAttributeList(ACols);
  bo->SetFilterList(AFilters);
  // The sort list is always cleared, so an object built here never sorts.
  bo->SetSortList("");
  bo->SetStart(AStart);
  bo->SetLimit(ALimit);
  return bo;
}

}  // namespace tarvex::rest::testing
