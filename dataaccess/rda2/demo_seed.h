#pragma once

#include <filesystem>
#include <iosfwd>
#include <istream>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/variant.h"
#include "dataaccess/rda2/password_hash.h"

// Demo data for the embedded store: a data folder that the whole server runs on,
// for people trying it out and for tests. The same options always give the same
// files, byte for byte.
namespace tarvex::rda2 {

// A seed that cannot be made: bad options, or a folder that already holds data.
class ERdaSeedException : public common::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ERdaSeedException"; }
};

// The database user and password that tarvexv8.ini names when it names none (its USR and
// PWD defaults); settings of the server, repeated here as the seed's defaults.
inline constexpr const char* kDefaultDbUser = "quintole";
inline constexpr const char* kDefaultDbPassword = "quintole";

struct SeedUser {
  std::string name;
  std::string password;
};

struct SeedOptions {
  // The day the demo invoices are dated around (this month and last month); 0 is today.
  common::TDateTime today = 0;
  int customers = 24;  // every fourth one has a picture
  int inventoryItems = 12;
  // Invoices: the demo's six of last month and this month, then the others over the two
  // years up to today (a site's history, for measuring the store at its size).
  int invoices = 6;
  int stores = 3;       // quantities for stores 1..stores
  int priceLevels = 3;  // prices for levels 1..priceLevels
  std::vector<SeedUser> users = {{kDefaultDbUser, kDefaultDbPassword}};
  bool overwrite = false;  // replace the seed's files in a folder that already holds data
  // Where RPro/setup1.dat goes (the Retail folder); empty: the data folder itself.
  std::filesystem::path retailFolder;
  int passwordIterations = kRdaPasswordIterations;
};

// Fills the data folder: the store with its users, customers, inventory, invoices of this and
// last month with items and tenders, a sales order with items, deposits and history; the
// preferences document; the pictures; and RPro/setup1.dat in the Retail folder. Raises
// ERdaSeedException for a folder that already holds files, unless options.overwrite.
void SeedDemoData(const std::filesystem::path& folder, const SeedOptions& options = {});

// The seed tool's command line (arguments after the program name); the exit code.
//   tarvex-seed FOLDER [--retail-folder DIR] [--customers N] [--items N] [--invoices N]
//               [--today yyyy-mm-dd] [--user NAME] [--overwrite]
// The password of --user NAME is read from `in`: asked for without echo when inputFd is a
// terminal, else its first line. Without --user the store has the default user and password.
int RunSeedTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                int inputFd = -1);

}  // namespace tarvex::rda2
