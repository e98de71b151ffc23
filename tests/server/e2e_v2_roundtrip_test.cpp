// Every value a client sends is kept as sent or refused: bodies made from the real server's
// own /v2/openapi.json (seeded), posted, changed and finalised over real HTTP for every resource
// and every document's lines, and each value read back. A run of more writes or another seed:
// scripts/v2-roundtrip.sh.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_v2_fixture.h"
#include "support/schema_values.h"

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;
using TProperties = std::vector<std::pair<std::string, Object::Ptr>>;

uint64_t Setting(const char* AName, uint64_t ADefault) {
  const char* text = std::getenv(AName);
  return text && *text ? std::strtoull(text, nullptr, 10) : ADefault;
}

// A collection of the description that takes a POST, and the schema its body follows.
struct TCollection {
  std::string Path;    // "/v2/customers", "/v2/invoices/{sid}/items"
  std::string Schema;  // "CustomerFields"
  TProperties Writable;
};

// The last value sent for each attribute of a record, which every read gives back.
using TExpected = std::map<std::string, TSentValue>;

class E2EV2RoundTripTest : public E2EV2Fixture {
 protected:
  static void SetUpTestSuite() { StartServer(""); }

  void SetUp() override {
    FToken = Token();
    const HttpReply description = Send("GET", "/v2/openapi.json");
    ASSERT_EQ(description.Status, 200);
    FDescription = ParseObject(description.Body);
    FValues.emplace(FDescription, Setting("TARVEX_ROUNDTRIP_SEED", 47));
    FWrites = Setting("TARVEX_ROUNDTRIP_WRITES", 300);
    const Object::Ptr paths = FDescription->getObject("paths");
    for (const std::string& path : paths->getNames()) {
      const Object::Ptr post = paths->getObject(path)->getObject("post");
      if (!post || !post->has("requestBody")) continue;
      const Object::Ptr json =
          post->getObject("requestBody")->getObject("content")->getObject("application/json");
      // The log-in's body is no record.
      if (!json || !json->getObject("schema")->has("$ref")) continue;
      const std::string ref = json->getObject("schema")->getValue<std::string>("$ref");
      TCollection collection{path, ref.substr(ref.rfind('/') + 1), {}};
      collection.Writable = FValues->Writable(collection.Schema);
      FCollections.push_back(std::move(collection));
    }
  }

  HttpReply Request(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "") {
    Headers headers = Bearer(FToken);
    if (!ABody.empty()) headers.emplace_back("Content-Type", "application/json");
    return Send(AMethod, AUri, headers, ABody);
  }

  // The value the record holds of AName after ABody: the body's or the record's as sent;
  // "" when neither gave it.
  static std::string ValueOf(const TExpected& ACurrent, const std::vector<TSentValue>& ABody, const std::string& AName) {
    for (const TSentValue& value : ABody)
      if (value.Name == AName) return value.JSON;
    if (const auto it = ACurrent.find(AName); it != ACurrent.end()) return it->second.JSON;
    return "";
  }
  // Whether the record keeps a value of the schema with what it holds (x-tvx-kept-with:
  // a value kept only with certain values of another attribute, as a tender's with its type).
  // A value whose deciding attribute no write gave is not sent.
  static bool Keeps(const TExpected& ACurrent, const std::vector<TSentValue>& ABody, const Object::Ptr& ASchema) {
    const Object::Ptr rule = ASchema->getObject("x-tvx-kept-with");
    if (!rule) return true;
    const std::string value = ValueOf(ACurrent, ABody, rule->getValue<std::string>("attribute"));
    const Array::Ptr values = rule->getArray("values");
    for (size_t i = 0; i < values->size(); ++i)
      if (values->get(static_cast<unsigned>(i)).toString() == value) return true;
    return false;
  }

  // A body for a record that holds ACurrent: a value kept only with another
  // attribute's values is given only with them.
  std::vector<TSentValue> Body(const TCollection& ACollection, const TExpected& ACurrent = {}) {
    std::vector<TSentValue> body = FValues->Body(ACollection.Writable, 1 + FValues->Below(8));
    std::vector<TSentValue> kept;
    for (const TSentValue& value : body)
      if (Keeps(ACurrent, body, value.Schema)) kept.push_back(value);
    return kept.empty() ? Body(ACollection, ACurrent) : kept;
  }

  // What the record holds after a write of ABody: what it sent, less what the
  // record no longer keeps (the description says a change of the deciding value clears it).
  static void Merge(TExpected& AExpected, const std::vector<TSentValue>& ABody) {
    for (const TSentValue& value : ABody) AExpected.insert_or_assign(value.Name, value);
    for (auto it = AExpected.begin(); it != AExpected.end();)
      it = Keeps(AExpected, {}, it->second.Schema) ? std::next(it) : AExpected.erase(it);
  }

  // A write: its answer, noted as a failure unless it is AStatus.
  HttpReply Write(const std::string& AMethod, const std::string& AUri, const std::vector<TSentValue>& ABody,
                  int AStatus) {
    ++FDone;
    const std::string text = TSchemaValues::ObjectText(ABody);
    HttpReply reply = Request(AMethod, AUri, text);
    if (reply.Status != AStatus) Fail(AMethod + " " + AUri + " " + text + " answered " + std::to_string(reply.Status) + " " + reply.Body);
    return reply;
  }

  // Each value sent reads back as sent from the record at AUri.
  void Compare(const std::string& AWhen, const std::string& AUri, const TExpected& AExpected) {
    const HttpReply read = Request("GET", AUri);
    if (read.Status != 200) {
      Fail(AWhen + ": GET " + AUri + " answered " + std::to_string(read.Status) + " " + read.Body);
      return;
    }
    CompareRecord(AWhen + " " + AUri, ParseObject(read.Body), AExpected);
  }
  void CompareRecord(const std::string& AWhere, const Object::Ptr& ARecord, const TExpected& AExpected) {
    for (const auto& [name, sent] : AExpected)
      if (const std::string difference = TSchemaValues::Difference(sent, ARecord->get(name)); !difference.empty())
        Fail(AWhere + " \"" + name + "\": " + difference);
  }

  void Fail(const std::string& AWhat) {
    if (FFailures.size() < Setting("TARVEX_ROUNDTRIP_SHOWN", 60)) FFailures.push_back(AWhat);
    ++FFailureCount;
  }

  const TCollection* Collection(const std::string& APath) const {
    for (const TCollection& collection : FCollections)
      if (collection.Path == APath) return &collection;
    return nullptr;
  }

  // A record of a resource of its own: posted, read, changed, read.
  void RoundTripRecord(const TCollection& ACollection) {
    const std::vector<TSentValue> body = Body(ACollection);
    const HttpReply created = Write("POST", ACollection.Path, body, 201);
    if (created.Status != 201) return;
    const std::string location = created.Response.get("Location", "");
    TExpected expected;
    Merge(expected, body);
    CompareRecord("POST " + ACollection.Path + " answer", ParseObject(created.Body), expected);
    Compare("after POST", location, expected);
    const std::vector<TSentValue> change = Body(ACollection, expected);
    if (Write("PATCH", location, change, 200).Status != 200) return;
    Merge(expected, change);
    Compare("after PATCH", location, expected);
  }

  // A document with lines of each kind, read held, finalised and read stored.
  void RoundTripDocument(const TCollection& ACollection) {
    const std::vector<TSentValue> body = Body(ACollection);
    const HttpReply created = Write("POST", ACollection.Path, body, 201);
    if (created.Status != 201) return;
    std::string location = created.Response.get("Location", "");
    TExpected expected;
    Merge(expected, body);
    if (FValues->Below(2)) {
      const std::vector<TSentValue> change = Body(ACollection, expected);
      if (Write("PATCH", location, change, 200).Status == 200) Merge(expected, change);
    }
    // The lines by their path under the document's, each by its number.
    std::map<std::string, std::map<std::string, TExpected>> lines;
    for (const TCollection& child : FCollections) {
      const std::string prefix = ACollection.Path + "/{sid}/";
      if (child.Path.rfind(prefix, 0) != 0) continue;
      const std::string linesPath = location + "/" + child.Path.substr(prefix.size());
      for (size_t i = 0, count = 1 + FValues->Below(3); i < count; ++i) {
        const std::vector<TSentValue> lineBody = Body(child);
        const HttpReply line = Write("POST", linesPath, lineBody, 201);
        if (line.Status != 201) continue;
        const std::string lineLocation = line.Response.get("Location", "");
        TExpected& lineExpected = lines[linesPath][lineLocation.substr(linesPath.size() + 1)];
        Merge(lineExpected, lineBody);
        CompareRecord("POST " + linesPath + " answer", ParseObject(line.Body), lineExpected);
        if (FValues->Below(3) == 0) {
          const std::vector<TSentValue> change = Body(child, lineExpected);
          if (Write("PATCH", lineLocation, change, 200).Status == 200) Merge(lineExpected, change);
        }
      }
    }
    Compare("held", location, expected);
    for (const auto& [linesPath, numbered] : lines)
      for (const auto& [number, lineExpected] : numbered) Compare("held", linesPath + "/" + number, lineExpected);
    const HttpReply finalised = Request("POST", location + "/finalise");
    ++FDone;
    if (finalised.Status != 201) {
      Fail("POST " + location + "/finalise answered " + std::to_string(finalised.Status) + " " + finalised.Body);
      return;
    }
    const std::string stored = finalised.Response.get("Location", "");
    Compare("stored", stored, expected);
    for (const auto& [linesPath, numbered] : lines) {
      const std::string storedLines = stored + linesPath.substr(location.size());
      const HttpReply read = Request("GET", storedLines);
      if (read.Status != 200) {
        Fail("GET " + storedLines + " answered " + std::to_string(read.Status));
        continue;
      }
      const Array::Ptr data = ParseObject(read.Body)->getArray("data");
      for (const auto& [number, lineExpected] : numbered) {
        Object::Ptr found;
        for (size_t i = 0; i < data->size(); ++i) {
          const Object::Ptr record = data->getObject(static_cast<unsigned>(i));
          for (const char* id : {"Item_Pos", "Pos", "TENDER_NO", "Invoice Number"})
            if (record->has(id) && record->get(id).toString() == number) found = record;
        }
        if (!found)
          Fail("stored " + storedLines + " has no line " + number);
        else
          CompareRecord("stored " + storedLines + "/" + number, found, lineExpected);
      }
    }
  }

  std::string FToken;
  Object::Ptr FDescription;
  std::optional<TSchemaValues> FValues;
  std::vector<TCollection> FCollections;
  uint64_t FWrites = 0;
  uint64_t FDone = 0;
  std::vector<std::string> FFailures;
  size_t FFailureCount = 0;
};

TEST_F(E2EV2RoundTripTest, EveryValueOfABodyTheDescriptionTakesReadsBackAsSentHeldAndStored) {
  std::vector<const TCollection*> records, documents;
  for (const TCollection& collection : FCollections) {
    if (collection.Path.find("{sid}") != std::string::npos) continue;
    const bool document = std::any_of(FCollections.begin(), FCollections.end(), [&](const TCollection& AOther) {
      return AOther.Path.rfind(collection.Path + "/{sid}/", 0) == 0;
    });
    (document ? documents : records).push_back(&collection);
  }
  ASSERT_FALSE(records.empty());
  ASSERT_FALSE(documents.empty());
  while (FDone < FWrites) {
    for (const TCollection* collection : records) RoundTripRecord(*collection);
    for (const TCollection* collection : documents) RoundTripDocument(*collection);
  }
  std::ostringstream report;
  for (const std::string& failure : FFailures) report << "\n  " << failure;
  EXPECT_EQ(FFailureCount, 0u) << FFailureCount << " of " << FDone << " writes and reads went wrong; the first:"
                               << report.str();
}

// ---- The first API ----

// A text as XML element content: the five of XML and a carriage return (which a
// reader would turn into a line feed) as references.
std::string XMLText(const std::string& AText) {
  std::string out;
  for (const char c : AText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string QueryText(const std::string& AText) {
  std::string out;
  Poco::URI::encode(AText, "!#$&'()*+,/:;=?@[]%", out);
  return out;
}

// A resource of the first API and the schema of the second that describes its writes.
struct TV1Resource {
  const char* Schema;
  const char* Path;
  const char* Wrapper;
  const char* Record;
  const char* ID;
  const char* Fixed;  // ATT elements every write of it gives ("" for none)
};

TEST_F(E2EV2RoundTripTest, TheSameBodiesSentToTheFirstAPIInItsFormReadBackAsSentOrAreRefused) {
  const HttpReply login = Send("POST", "/v1/rest/auth", {{"tvx-auth-username", E2EServer::kUser},
                                                         {"tvx-auth-password", E2EServer::kPassword},
                                                         {"tvx-auth-workstation", "1"}});
  ASSERT_EQ(login.Status, 200);
  const Headers v1 = {{"tvx-auth-token", login.Response.get("tvx-auth-token", "")}, {"Accept", "application/xml"}};
  const TV1Resource customers{"CustomerWrite", "customer", "Customers", "Customer", "Cust Sid", ""};
  const TV1Resource inventory{"InventoryItemWrite", "inventory", "InventoryItems", "InventoryItem", "Item Sid", ""};
  // A held invoice, and its lines.
  const TV1Resource invoices{"InvoiceWrite", "invoice", "Invoices", "Invoice", "Invoice SID", "<ATT id=\"Held\">1</ATT>"};
  const TV1Resource lines{"InvoiceItemWrite", "invoiceitem", "InvoiceItems", "InvoiceItem", "Item_Pos", ""};
  // The values of a /v1 answer by their column, each read with its white space.
  auto columns = [](const HttpReply& AReply) {
    std::map<std::string, std::string> values;
    pugi::xml_document doc;
    if (!doc.load_buffer(AReply.Body.data(), AReply.Body.size(), pugi::parse_default | pugi::parse_ws_pcdata))
      return values;
    for (const pugi::xpath_node& att : doc.select_nodes("//*[@id]"))
      values.emplace(att.node().attribute("id").value(), att.node().child_value());
    return values;
  };
  const uint64_t writes = Setting("TARVEX_ROUNDTRIP_V1_WRITES", 100);
  uint64_t done = 0, refused = 0;
  // A record posted under AParent (a "filter;" of its document, or ""), changed by PUT and
  // read back after each write; its id, "" when it was refused.
  auto roundTrip = [&](const TV1Resource& AResource, const std::string& AParent) {
    const std::vector<std::pair<std::string, Object::Ptr>> writable = FValues->Writable(AResource.Schema);
    std::string id;
    TExpected expected;
    for (const char* method : {"POST", "PUT"}) {
      if (std::string(method) == "PUT" && id.empty()) break;
      std::vector<TSentValue> body;
      std::string xml = std::string("<") + AResource.Wrapper + "><" + AResource.Record + ">" + AResource.Fixed;
      for (const TSentValue& value : FValues->Body(writable, 1 + FValues->Below(8))) {
        const std::optional<std::string> text = TSchemaValues::V1Text(value);
        if (!text) continue;
        body.push_back(value);
        xml += "<ATT id=\"" + XMLText(value.Name) + "\">" + XMLText(*text) + "</ATT>";
      }
      xml += std::string("</") + AResource.Record + "></" + AResource.Wrapper + ">";
      const std::string self = AParent + AResource.ID + ",EQ," + id;
      const std::string uri = std::string("/v1/rest/") + AResource.Path +
                              (id.empty() ? (AParent.empty() ? "" : "?filters=" + QueryText(AParent.substr(0, AParent.size() - 1)))
                                          : "?filters=" + QueryText(self));
      ++done;
      const HttpReply reply = Send(method, uri, v1, xml);
      if (reply.Status == 400) {
        ++refused;
        continue;
      }
      if (reply.Status != 200) {
        Fail(std::string(method) + " " + uri + " " + xml + " answered " + std::to_string(reply.Status) + " " + reply.Body);
        continue;
      }
      if (id.empty()) {
        const auto answered = columns(reply);
        if (const auto it = answered.find(AResource.ID); it != answered.end()) id = it->second;
        if (id.empty()) {
          Fail(std::string(method) + " " + uri + " answered no " + AResource.ID + ": " + reply.Body);
          break;
        }
      }
      Merge(expected, body);
      std::string cols;
      for (const auto& [name, sent] : expected) cols += (cols.empty() ? "" : ",") + name;
      const std::string read = std::string("/v1/rest/") + AResource.Path + "?cols=" + QueryText(cols) +
                               "&filters=" + QueryText(AParent + AResource.ID + ",EQ," + id);
      const HttpReply back = Send("GET", read, v1);
      if (back.Status != 200) {
        Fail("GET " + read + " answered " + std::to_string(back.Status) + " " + back.Body);
        continue;
      }
      const auto values = columns(back);
      for (const auto& [name, sent] : expected) {
        const auto it = values.find(name);
        const std::string difference = it == values.end() ? "not read back" : TSchemaValues::V1Difference(sent, it->second);
        if (!difference.empty()) Fail(std::string("after ") + method + " " + uri + " " + xml + " \"" + name + "\": " + difference);
      }
    }
    return id;
  };
  auto remove = [&](const TV1Resource& AResource, const std::string& AID) {
    if (!AID.empty())
      Send("DELETE", std::string("/v1/rest/") + AResource.Path + "?filters=" + QueryText(std::string(AResource.ID) + ",EQ," + AID), v1);
  };
  while (done < writes) {
    remove(customers, roundTrip(customers, ""));
    remove(inventory, roundTrip(inventory, ""));
    if (const std::string invoice = roundTrip(invoices, ""); !invoice.empty())
      for (size_t i = 0, count = 1 + FValues->Below(3); i < count; ++i)
        roundTrip(lines, std::string(invoices.ID) + ",EQ," + invoice + ";");
  }
  std::ostringstream report;
  for (const std::string& failure : FFailures) report << "\n  " << failure;
  EXPECT_EQ(FFailureCount, 0u) << FFailureCount << " of " << done << " writes (" << refused
                               << " refused) went wrong; the first:" << report.str();
}

}  // namespace
}  // namespace tarvex::server::testing
