#pragma once

// The two kinds of document the end-to-end tests hold and finalise over /v1 and
// /v2, and the reading of a /v1 XML answer.
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "support/loopback_http.h"

namespace tarvex::server::testing {

struct TKind {
  const char* Resource;
  const char* ItemResource;
  const char* Wrapper;
  const char* Record;
  const char* ItemWrapper;
  const char* ItemRecord;
  const char* SIDColumn;
  const char* Filters;  // before the SID
  const char* V2Path;
};
inline constexpr TKind kInvoice{
    "invoice",      "invoiceitem", "Invoices",    "Invoice",
    "InvoiceItems", "InvoiceItem", "Invoice SID", "filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ,",
    "/v2/invoices"};
inline constexpr TKind kOrder{"so",
                              "soitem",
                              "SalesOrders",
                              "SalesOrder",
                              "SalesOrderItems",
                              "SalesOrderItem",
                              "SO Sid",
                              "filters=sbs%20no,EQ,1;SO%20Sid,EQ,",
                              "/v2/salesorders"};

// An answer's body without the line ends that close it.
inline std::string Unwrapped(std::string ABody) {
  while (!ABody.empty() && (ABody.back() == '\r' || ABody.back() == '\n')) ABody.pop_back();
  return ABody;
}

// The values of an attribute in a /v1 XML answer, record by record.
inline std::vector<std::string> Values(const HttpReply& AReply, const std::string& AAttribute) {
  std::vector<std::string> values;
  pugi::xml_document doc;
  const std::string body = Unwrapped(AReply.Body);
  if (!doc.load_string(body.c_str())) return values;
  for (pugi::xpath_node att : doc.select_nodes("//*[@id]"))
    if (att.node().attribute("id").value() == AAttribute) values.emplace_back(att.node().child_value());
  return values;
}

}  // namespace tarvex::server::testing
