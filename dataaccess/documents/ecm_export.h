#pragma once

#include "common/variant.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

#include <cstdint>
#include <functional>
#include <string>

// The ECM export of finalised invoices: each becomes an XML file in the ECM
// proc-in folder (with a copy in the cache folder), which Retail Pro's ECM
// processor, ecmproc.exe, then takes in. TInvoiceDAO::CommitInvoice runs it.
namespace tarvex::dataaccess::ecm {

// A failure of the export: a folder that cannot take the files, a setting missing.
TARVEX_EXCEPTION(EECMExportException, EV8DAOException);

// The FLAGS values of the configuration that the export reads. The folders
// may be Windows paths ("C:\ECM\"); they are mapped to paths here.
struct TECMSettings {
  std::string ECMDir;        // the processor's folder; empty: ECM/ on the program's drive
  std::string ECMProcInDir;  // the folder the invoice files go to; empty: no export
  std::string ECMUsername;   // passed to the processor with the password when not empty
  std::string ECMPassword;
};

// Where the export takes its settings from: the server installs the
// configuration in force; without a source every setting is empty.
void SetECMSettingsSource(std::function<TECMSettings()> ASource);
TECMSettings ECMSettings();

// The clock of the export (tests set one); nullptr goes back to the local clock.
void SetECMClock(std::function<common::TDateTime()> AClock);
common::TDateTime ECMNow();

// The next invoice file name in the folder: "invoice" + the process's counter,
// at least five digits ("invoice00001.xml"). Raises for an empty folder.
std::string GenerateECMInvoiceFilename(const std::string& AFolder);
// Sets the counter: the next name takes AValue + 1 (tests; a run starts at 0).
void ResetECMFileCounter(int64_t AValue = 0);
// The processor's folder, ending in "/".
std::string GetECMExePath();
// 0 gives the empty text, any other number its decimal text.
std::string IntToStrOrEmpty(int64_t AValue);
int32_t BoolToInt(bool AValue);
// A local date and time as "yyyy-mm-ddThh:nn:ss" followed by the offset from UTC
// in force at that date ("-05:00").
std::string DateTimeToXMLText(common::TDateTime AValue);

// Whether the invoice files can be written: the proc-in folder, when one is
// set, and the cache folder exist and can be written. Raises naming the folder
// that cannot; checked before an invoice goes to Retail Pro.
void CheckECMFolders();

// Writes ABytes under the next free invoice file name of the folder: under a
// temporary name first, then given its name without replacing any file, so a
// processor never sees a file half written nor a waiting file replaced. The
// name given.
// The name is synced to the disk with its folder. The first write of a run to
// a folder removes the temporary files an earlier run, killed while it wrote,
// left there.
std::string WriteECMInvoiceFile(const std::string& AFolder, const std::string& ABytes);
// The folders count as not cleaned yet (tests: a new run).
void ForgetCleanedECMFolders();

}  // namespace tarvex::dataaccess::ecm
