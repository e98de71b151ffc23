#include "server/v2_examples.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include "common/logging.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda_db_wrapper.h"
#include "rest/v2/v2_representation.h"
#include "rest/v2/v2_resources.h"
#include "rest/v2/v2_store.h"

namespace tarvex::server {
namespace {

namespace fs = std::filesystem;
namespace v2 = rest::v2;

// A folder of its own under the system's temporary folder, removed with what it holds.
class TDemoFolder {
 public:
  TDemoFolder() {
    std::random_device random;
    FPath = fs::temp_directory_path() / ("tarvex-v2-examples-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(FPath);
  }
  ~TDemoFolder() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TDemoFolder(const TDemoFolder&) = delete;
  TDemoFolder& operator=(const TDemoFolder&) = delete;
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// The JSON of a record of the resource, and of the first line of each kind
// of the first of its documents that has lines of every kind (or most).
void AddRecordsOf(v2::TStore& AStore, const v2::TResource& AResource, std::map<std::string, std::string>& ARecords) {
  std::optional<v2::TRecord> shown;
  std::map<std::string, std::string> lines;
  for (const std::string& id : AStore.RecordIDs(AResource, 20)) {
    std::optional<v2::TRecord> record = AStore.ReadRecord(AResource, id, v2::ValueAttributes(AResource));
    if (!record) continue;
    std::map<std::string, std::string> found;
    for (const v2::TResource* kind : v2::LinesOf(AResource)) {
      const std::optional<std::vector<v2::TRecord>> rows = AStore.ReadLines(*kind, id, v2::ValueAttributes(*kind));
      if (rows && !rows->empty()) found[kind->Title] = v2::WriteRecord(v2::TFormat::JSON, *kind, rows->front());
    }
    if (!shown || found.size() > lines.size()) {
      shown = std::move(record);
      lines = std::move(found);
    }
    if (lines.size() == v2::LinesOf(AResource).size()) break;
  }
  if (!shown) return;
  ARecords[AResource.Title] = v2::WriteRecord(v2::TFormat::JSON, AResource, *shown);
  ARecords.merge(lines);
}

}  // namespace

std::map<std::string, std::string> V2DemoRecords() {
  std::map<std::string, std::string> records;
  try {
    TDemoFolder folder;
    rda2::SeedOptions options;
    // Documents dated around today, the month a connection reads.
    options.customers = 4;
    options.inventoryItems = 4;
    options.passwordIterations = 1;
    rda2::SeedDemoData(folder.Path(), options);
    dataaccess::TRdaDBWrapper connection(folder.Path().string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
    connection.Prepare();
    v2::TStore store(connection);
    for (const v2::TResource& resource : v2::Resources()) {
      if (resource.Parent) continue;
      try {
        AddRecordsOf(store, resource, records);
      } catch (const std::exception& e) {
        // The other resources keep their examples.
        common::LogException(e, "V2DemoRecords " + std::string(resource.Path));
      }
    }
  } catch (const std::exception& e) {
    common::LogException(e, "V2DemoRecords");
    records.clear();
  }
  return records;
}

}  // namespace tarvex::server
