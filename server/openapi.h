#pragma once

#include <map>
#include <string>

namespace tarvex::rest {
class TBOFactory;
}

namespace tarvex::server {

// The OpenAPI 3.0 description of the REST API, made from the tables the
// server itself serves by: the resources of the business-object registry
// with their record ids, collection and record names and parents, the
// attributes of the data-access objects behind them, the filter operators,
// the query keys, the representations, the log-in headers and the statuses
// each operation answers. A resource or attribute added there appears here.
// AVersion is the version the document gives the API.
std::string BuildOpenAPIDocument(const rest::TBOFactory& AFactory, const std::string& AVersion);

struct TV2Limits;
// The OpenAPI 3.1 description of the second REST API, from the same tables:
// its resources, their attributes' types, its problem kinds and its limits;
// AExamples (V2DemoRecords) are the records its examples show.
std::string BuildV2OpenAPIDocument(const std::string& AVersion, const TV2Limits& ALimits,
                                   const std::map<std::string, std::string>& AExamples = {});

}  // namespace tarvex::server
