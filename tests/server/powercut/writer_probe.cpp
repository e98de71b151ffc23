// The server's own writers of durable files, each called once, run under the
// recorder by the sync order test: writer_probe <recorded folder>. After each
// writer returns, a file acks/<name> is written and synced: its sync is the
// moment the caller goes on (answers, or commits to the store what names the
// file). The folder holds cache/, ecm/, settings/ and acks/ when it starts, with
// settings/Tarvex.cfg and cache/INVOICE_2.xml as they were; the probe makes
// state/ as a first start does, and data/Pictures/ with the first picture.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "common/app_folders.h"
#include "dataaccess/documents/ecm_export.h"
#include "dataaccess/documents/held_files.h"
#include "dataaccess/documents/pending_file.h"
#include "server/encrypted_file.h"

namespace {

namespace documents = tarvex::dataaccess::documents;

std::string gFolder;

void Ack(const std::string& AName) {
  const int fd = ::open((gFolder + "/acks/" + AName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, "ack", 3) != 3 || ::fsync(fd) != 0) {
    std::perror("ack");
    std::exit(1);
  }
  ::close(fd);
}

void Check(bool AOk, const char* AWhat) {
  if (AOk) return;
  std::fprintf(stderr, "%s failed\n", AWhat);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gFolder = argv[1];
  const std::string cache = gFolder + "/cache/";
  try {
    // A first start: the state folder and its Cache folder made, then a document held there.
    const tarvex::common::TAppFolders folders = tarvex::common::BuildAppFolders(
        gFolder + "/exe", "", gFolder, gFolder, {"", gFolder + "/state/new", ""});
    Check(folders.Error.empty(), "BuildAppFolders");
    documents::THeldFileVersion first;
    Check(documents::WriteHeldFile(folders.CacheDir + "INVOICE_9.xml", "<held first/>", {}, first),
          "WriteHeldFile in a new Cache folder");
    Ack("folders");

    documents::THeldFileVersion written;
    Check(documents::WriteHeldFile(cache + "INVOICE_1.xml", "<held one/>", {}, written), "WriteHeldFile");
    Ack("held");

    std::vector<documents::THeldFileWrite> batch = {{cache + "INVOICE_2.xml",
                                                     "<held two, again/>",
                                                     documents::CurrentHeldFile(cache + "INVOICE_2.xml"),
                                                     {}},
                                                    {cache + "INVOICE_3.xml", "<held three/>", {}, {}}};
    Check(!documents::WriteHeldFiles(batch), "WriteHeldFiles");
    Ack("batch");

    {
      documents::THeldFileClaim claim;
      Check(claim.Claim(cache + "INVOICE_1.xml", written) == documents::THeldFileClaim::TOutcome::Claimed,
            "Claim");
      // The store's commit of the document comes next.
      Ack("claim");
      claim.Done();
    }

    documents::ReplaceFileDurably(gFolder + "/data/Pictures/customer_1.jpg",
                                  std::string("\xFF\xD8 a picture \xFF\xD9"));
    Ack("picture");

    tarvex::dataaccess::ecm::WriteECMInvoiceFile(gFolder + "/ecm", "<?xml version=\"1.0\"?><DOCUMENT/>");
    Ack("ecm");

    tarvex::server::WriteEncryptedFile(gFolder + "/settings/Tarvex.cfg",
                                       "<CONFIG><FORMAT version=\"1.2\"/></CONFIG>", "the probe's key");
    Ack("config");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
