#pragma once

#include "common/variant.h"
#include "dataaccess/cached_table_dao.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/held_file_text.h"
#include "dataaccess/documents/held_files.h"
#include "dataaccess/list_dao.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::rda2 {
class IRdaDocument;
class IRdaTable;
}  // namespace tarvex::rda2

// A Retail Pro document that the server holds until it is finalised: the
// invoice and the sales order. While held it is a cache file of the server,
// found again by its SID; posted as not held it is added to its RDA2 table
// with its lines, and from then on it is a record of Retail Pro. This layer
// keeps what both documents do alike: the held file and its claim on
// finalising, the edit state, the post's choice between the file and the
// store, the customer look-up and the lists of lines.
namespace tarvex::dataaccess {

class THeldDocumentDAO : public TTarvexV8CachedTableDAO {
 public:
  using TTarvexV8CachedTableDAO::TTarvexV8CachedTableDAO;

  // The highest line number a document hands out: a list's free number stops
  // one above it (at the int32 maximum), where it no longer tells a free number.
  static constexpr int64_t kLastLinePos = 2147483646;

  // Whether the document is a record of Retail Pro: finalised here or located there.
  bool InRetailPro() const;
  // Why the document's lines may not be changed now ("" when they may): a
  // document of Retail Pro is finalised.
  std::string LineChangeRefusal() const;
  // Something changed the lines of the document: the object no longer holds
  // its held file as last read or written, and the next locate reads the file.
  void ForgetHeldFile();
  // A change of the lines failed part-way and what it did to the other lines
  // cannot be told: as ForgetHeldFile, no rewind puts them back, and the
  // connection's open work, which would write the document as its held posts
  // left it, writes nothing.
  void LinesUnknown();
  // Whether every list can put its lines back as the last held post left them.
  bool LinesRewindable() const;

  // ---- Work on the connection (THeldWork) ----

  // Adds to AWrites what held posts of the work marked: the documents
  // switched away from, then the current one.
  void CollectHeldWork(std::vector<documents::THeldFileWrite>& AWrites);
  // The work's files were written; AWritten are those CollectHeldWork added.
  void HeldWorkWritten(std::span<const documents::THeldFileWrite> AWritten);
  // Why the held file at APath is no longer the version this object read.
  std::string HeldConflictMessage(const std::string& APath) const;
  // The user a new held document is counted to: the connection's, in one letter case.
  std::string HeldOwner() const;
  // Drops what the work changed: nothing of it stays in memory, and the next
  // locate reads the held file as it is.
  void DiscardHeldWork();
  // Where a looked-up customer value goes: the bill-to and the ship-to
  // attribute, and what it takes: a value of the customer, an own value of
  // the document (OwnIndex), or, with neither, the empty text.
  struct TCustomerTarget {
    int32_t BillTo;
    int32_t ShipTo;
    common::Variant documents::TCustomerValues::*Value;
    int32_t OwnIndex;
  };
  // The customer attributes of a document: the targets, the bill-to and
  // ship-to SIDs, and the ship-to customer number.
  struct TCustomerFields {
    std::span<const TCustomerTarget> Targets;
    int32_t BillToSID;
    int32_t ShipToSID;
    int32_t ShipToCustNum;
  };

  // The lists of lines the document has made so far (items, tenders, deposits, ...).
  virtual std::vector<TTarvexV8ListDAO*> ChildLists() const = 0;

  // ---- Operations of the framework ----

  // Leaves the connection's open work, which then does not write this object.
  ~THeldDocumentDAO() override;

  // Reads the held file through the registry of held files: its version is
  // the one a write or finalisation compares with.
  void LoadFromFile() override;
  // Writes the held file when it is still the version this object read or
  // wrote; EHeldDocumentConflict when another session changed or finalised it.
  void SaveToFile() override;
  // Values are read and written by the exact attribute name first.
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  bool SetColumnValue(const std::string& AColumnName, const common::Variant& AValue) override;
  void Init() override;
  // An EQ filter on the held-key column (HeldFilterColumn) that names a held
  // document opens that document, when the other filters hold for it as well.
  // A move onto a record of Retail Pro leaves no line of the document before
  // in the lists: they are read from the record's document when opened.
  bool Open() override;
  bool First() override;
  bool Next() override;
  bool Prior() override;
  bool Last() override;
  bool Eof() override;
  // By a held-key column: the held document's cache file named by the value
  // as a SID, else RDA2.
  bool Locate(const std::string& AColumnName, const common::Variant& AValue) override;
  // A held document enters its edit, "Held" as it was. A document of
  // Retail Pro is finalised: refused (kDAOConflict).
  bool Edit() override;
  // Writes the held file of a held document and finalises one that stops
  // being held. False without a row, with "Held" Null or neither true nor
  // false (kDAORefusedValue, see HeldTruth), for a value XML does
  // not allow (kDAORefusedValue), for a document of Retail Pro, or one another
  // session changed or finalised (kDAOConflict), and when the file or Retail
  // Pro could not be written (the error in LastErrorMessage; nothing is lost,
  // the post can be retried).
  bool Post(bool APostChildren) override;
  // A held document is voided: its held file is deleted (kDAOConflict when
  // another session changed or finalised it). A document of Retail Pro is
  // finalised: refused (kDAOConflict).
  bool Delete() override;
  // The held file into the object, then the totals.
  void Read() override;
  // The object into its held file; the lists keep their positions.
  void Write() override;

  // ---- Operations of the held documents ----

  // Empties every list of lines.
  virtual void ClearCache();
  // The customer look-ups: the bill-to side (and the ship-to side while it has
  // no customer of its own), the ship-to side.
  virtual void LookupBTC();
  virtual void LookupSTC();
  virtual bool LookupCustomer(int64_t ASID);
  // The thread half of the look-up (connection thread only).
  virtual void RdaDBThread_LookupCustomer();

 protected:
  // ---- What each document gives the layer ----

  // The position of an attribute by its exact name, -1 for none.
  virtual int32_t ExactAttributeIndex(std::string_view AName) const = 0;
  // Whether a locate by the column finds a held document by its SID.
  virtual bool IsHeldKeyColumn(const std::string& AColumnName) const = 0;
  // The column whose EQ filter names a held document on opening; none: "".
  virtual std::string_view HeldFilterColumn() const { return {}; }
  virtual int32_t HeldIndex() const = 0;
  virtual int32_t StatusIndex() const = 0;
  // The document's name in messages ("invoice", "sales order").
  virtual std::string DocumentName() const = 0;
  // Makes the lists the finalisation writes.
  virtual void MakeListsForStore() = 0;
  // Steps of a post before "Held" decides (the invoice's modified date).
  virtual void BeforePost() {}
  // False, with the object's error set, when the document must not go to
  // Retail Pro now (the invoice's export folders cannot be written).
  virtual bool PrepareAddToStore() { return true; }
  // Around the connection thread's half of the finalisation.
  virtual void BeforeStoreHalf() {}
  virtual void AfterStoreHalf() {}
  // Connection thread: the new document's header and lines, then what the
  // store gave the document once it is posted (its number, its SID).
  virtual void RdaDBThread_FillDocument(rda2::IRdaDocument& ADocument) = 0;
  virtual void RdaDBThread_TakeStoreValues(rda2::IRdaDocument& ADocument) = 0;
  // The field of the stored document that holds its SID, the id it is found by.
  virtual int32_t StoredSIDField() const = 0;
  // The name of the finalisation's thread half in the log.
  virtual std::string StoreHalfName() const = 0;
  // After the document went to Retail Pro (the invoice's export); a failure
  // here is logged, for the document is stored.
  virtual void AfterAddToStore() {}
  // Changes to a document already in Retail Pro.
  virtual void UpdateInDatabase() {}
  // The totals of the document.
  virtual void RecalculateTotals() = 0;

  virtual const TCustomerFields& CustomerFields() const = 0;

  // ---- For the documents ----

  // Writes a value the object sets itself: not marked as set by the caller.
  void SetOwnValue(int32_t AIndex, common::Variant AValue);
  common::Variant OwnValue(int32_t AIndex) const;
  double OwnNumber(int32_t AIndex) const;
  void ForgetEditState();
  std::shared_ptr<rda2::IRdaDocument> CurrentDocument();
  // The start of an insert: a new row and SID, no record of the table, empty
  // lists, numbers from 1. False (the error set) when the lists cannot be emptied.
  bool BeginNewDocument();
  // Stands on the held document of the SID when its cache file exists.
  bool LocateHeld(int64_t ASID);
  // Status, the customers when their SIDs were set, and the totals.
  void RecalculateDocument();
  // The next line number: one above every line of AFree's list and above
  // every number the document ever handed out (kept in its held file), so
  // that no number is given twice. When none is left below kLastLinePos the
  // line is numbered past it and the document's next post is refused.
  int32_t NextLinePos(int32_t AFree);

  // Adds the document to Retail Pro; false with the store's error when it
  // could not be added (the document is cancelled, the held file kept).
  bool AddToStore();
  // The thread half of AddToStore (connection thread only).
  void RdaDBThread_AddToStore();

  std::shared_ptr<rda2::IRdaTable> FCustomerTable;  // held during one customer look-up only
  // The customer last looked up.
  documents::TCustomerValues FCustomer;
  int32_t FItemPosSeq = 1;
  // The highest line number handed out in the document, as its held file
  // keeps it; and whether a line asked for a number when none was left.
  int64_t FLastLinePos = 0;
  bool FLinePosRefused = false;
  // FLastLinePos as the held file has it (or will have it).
  int64_t FHeldLastLinePos = 0;
  // The row is the one of the document's held file, read or written here: its
  // finalisation must claim that file.
  bool FFromHeldFile = false;
  // Whether the document is held: read from its file, written there, or to be
  // written there when the connection's work ends.
  bool IsHeldDocument() const { return FFromHeldFile || FWritePending; }

 private:
  void SetCustomerFields(bool AShipTo);
  // The message of a change a document of Retail Pro does not take.
  std::string FinalisedMessage() const;
  // The message of a change of a document another session's request kept beyond the wait.
  std::string BusyMessage() const;
  // Why the held file at APath is not there, as far as this process knows.
  std::string HeldNoMoreMessage(const std::string& APath) const;
  // A value of the document or of its lines that XML does not allow: the
  // object's error (kDAORefusedValue), and true.
  bool RefusesXmlValue(bool AWithLines);
  // Lines of another document than the record the object stands on go.
  void AfterMove();
  // Holds the document as its held file has it (or will have it), after a
  // read, a write or a held post.
  void RememberHeldFile();
  // The held post's write: now, or marked for the end of the connection's work.
  void WriteHeld();
  // The document the object leaves while its write is marked keeps that write
  // as its bytes, for the end of the work.
  void SpillHeldWrite();
  // The version the file must have for this object to write it: the one read
  // or written, none for a new document.
  documents::THeldFileVersion ExpectedHeldVersion(const std::string& APath) const;
  // The bytes of the document's held file; lines unchanged since the last
  // build are not formatted again.
  std::string HeldFileBytes();
  // The same with the lists' cursors where the caller left them.
  std::string HeldImage();
  // Writes ABytes as the held file when it is still the version this object
  // read or wrote; EHeldDocumentConflict when it is not.
  void SaveHeldBytes(const std::string& ABytes);
  // A locate of the document the object holds as its file has it.
  bool StillHoldsHeldFile();
  // Read (the file into the object, then the totals) and LoadFromFile; false
  // when there is no file.
  bool ReadHeld();
  bool LoadHeldFile();
  // The text of a held file (CP1252) into the object, with the line numbers it
  // has handed out.
  void TakeHeldText(const std::string& AText);
  // Why the document's lines cannot be posted as they are ("" when they can).
  std::string LinePosRefusal() const;
  // Stands on the held document the object holds: its row as held, its lines
  // as held (put back when they changed since), no line being added or changed.
  void KeepHeldRow();
  // The lines as the last held post (or read) left them: the changes since are
  // undone. False, and the lines as they stand, when they cannot be.
  bool RestoreHeldLines();

  // After an open or a First: the held document the held-key filter names.
  void OpenHeldOfFilter();
  // Whether the held document of ASID the object stands on passes every filter
  // through its own values, as a record of the store passes them; an EQ filter
  // on a held-key column that names ASID holds.
  bool HeldFiltersMatch(int64_t ASID);
  // Whether the attribute is a text column of the store.
  bool IsHeldTextColumn(const std::string& AColumnName);

 protected:
  // One filter on the held document's values; a document may leave out a
  // filter the store does not apply either.
  virtual bool HeldRowMatches(const TFilter& AFilter);

 private:

  // The name of the held file the running finalisation claimed ("" for a new document).
  std::string FClaimedFileName;
  // The held file this object read or wrote last, and the version it had.
  std::string FHeldPath;
  documents::THeldFileVersion FHeldVersion;
  // The document's row as that file has it (or as last posted held), and
  // whether the lines are unchanged since.
  std::unique_ptr<TRow> FHeldRow;
  bool FLinesAsHeld = false;
  // A held post of the connection's open work marked this document for writing.
  bool FWritePending = false;
  // Documents of the open work the object switched away from: their bytes,
  // written when the work ends.
  struct TPendingWrite {
    std::string Path;
    std::string Bytes;
    documents::THeldFileVersion Expected;
    bool FromHeldFile;
  };
  std::vector<TPendingWrite> FPendingWrites;
  documents::THeldFileText FFileText;
  // The object stands on a held document an open's filter named; the open
  // asked the store nothing; the object moved past that document.
  bool FOnHeldOfFilter = false;
  bool FHeldOfFilterAlone = false;
  // The held document stood on was locked by another session's request
  // beyond the wait: it is read, not changed.
  bool FHeldBusy = false;
  bool FPastHeldOfFilter = false;
};

// Opens one of a document's lists: the rows of a document from Retail Pro are
// read from its RDA2 document first; then the list stands on its first row,
// active. Raises what the read raises.
void OpenDocumentList(TTarvexV8ListDAO& AList, THeldDocumentDAO* ADocument);

// A list of lines changed: its document no longer holds its held file as read.
void LinesChanged(TTarvexAbstractDataAccessObject* AParent);

// Why a line of a held document's list may not be posted (ARow given) or
// deleted now; nullopt when it may. The code is the object's LastErrorCode.
struct TLineRefusal {
  int32_t Code;
  std::string Message;
};
std::optional<TLineRefusal> LineRefusal(TTarvexAbstractDataAccessObject* AParent,
                                        const TAttributes* AAttributes, const TRow* ARow);
// The name of the first attribute whose text value holds a character XML
// does not allow; nullopt when none does.
std::optional<std::string> XmlForbiddenAttribute(const TAttributes& AAttributes, const TRow& ARow);

}  // namespace tarvex::dataaccess
