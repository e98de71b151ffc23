#include "dataaccess/documents/held_document_dao.h"

#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/documents/held_file_text.h"
#include "dataaccess/documents/held_work.h"
#include "dataaccess/rda2/field_catalogue.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/utf16_text.h"

#include <algorithm>
#include <filesystem>
#include <limits>

namespace tarvex::dataaccess {

using common::Variant;
using TState = TDataObjectState;

namespace {

// The held file notes the highest line number its document handed out, so
// that the number of a deleted line is not given again, across restarts too.
// It is a comment right after the declaration: readers of the document's XML
// pass over it, and a file without it numbers on above its lines.
constexpr std::string_view kLinePosNote = "<!-- LASTLINEPOS ";
constexpr std::string_view kLinePosNoteEnd = " -->";
constexpr size_t kLinePosNoteWithin = 256;

std::string LinePosNote(int64_t ALast) {
  if (ALast <= 0) return std::string();
  return std::string(kLinePosNote) + std::to_string(ALast) + std::string(kLinePosNoteEnd);
}

int64_t NotedLinePos(std::string_view AText) {
  const size_t at = AText.substr(0, kLinePosNoteWithin).find(kLinePosNote);
  if (at == std::string_view::npos) return 0;
  const size_t from = at + kLinePosNote.size();
  const size_t end = AText.find(kLinePosNoteEnd, from);
  int64_t value = 0;
  if (end == std::string_view::npos || end - from > 20 ||
      !common::TryParseInt64(AText.substr(from, end - from), value) || value < 0)
    return 0;
  return std::min(value, THeldDocumentDAO::kLastLinePos + 1);
}

}  // namespace

THeldDocumentDAO::~THeldDocumentDAO() {
  documents::THeldWork::Forget(FRdaDBWrapper, this);
}

// ---- Own values and state ----

void THeldDocumentDAO::SetOwnValue(int32_t AIndex, Variant AValue) {
  if (FRow) FRow->Values(AIndex) = std::move(AValue);
}

Variant THeldDocumentDAO::OwnValue(int32_t AIndex) const {
  return FRow ? FRow->Values(AIndex) : Variant::Null();
}

double THeldDocumentDAO::OwnNumber(int32_t AIndex) const {
  return documents::LenientNumber(OwnValue(AIndex));
}

bool THeldDocumentDAO::InRetailPro() const {
  return FLoadedFromDatabase && !GetState().Contains(TState::dosInsert);
}

std::string THeldDocumentDAO::FinalisedMessage() const {
  return "The " + DocumentName() + " is finalised and cannot be changed";
}

std::string THeldDocumentDAO::HeldNoMoreMessage(const std::string& APath) const {
  if (documents::HeldFileFate(APath) == documents::THeldFileFate::Finalising)
    return "The " + DocumentName() + " is being finalised by another session";
  // Finalised already by this session: no other session had a part in it.
  if (documents::FinalisedOn(APath, FRdaDBWrapper)) return FinalisedMessage();
  return "The " + DocumentName() + " is held no more: another session has finalised it";
}

std::string THeldDocumentDAO::HeldConflictMessage(const std::string& APath) const {
  if (!documents::CurrentHeldFile(APath).Exists) return HeldNoMoreMessage(APath);
  return "The " + DocumentName() + " was changed by another session since it was read: read it again";
}

std::string THeldDocumentDAO::LineChangeRefusal() const {
  if (InRetailPro()) return FinalisedMessage();
  return FHeldBusy ? BusyMessage() : std::string();
}

std::string THeldDocumentDAO::BusyMessage() const {
  return "The " + DocumentName() +
         " is being changed by another session's request, which did not end within " +
         std::to_string(documents::THeldWork::DocumentWait().count() / 1000) + " seconds: try again";
}

std::optional<std::string> XmlForbiddenAttribute(const TAttributes& AAttributes, const TRow& ARow) {
  const int32_t count = std::min(AAttributes.Count(), ARow.Count());
  for (int32_t i = 0; i < count; ++i) {
    const Variant& value = ARow.Values(i);
    if (value.IsText() && common::HoldsXmlForbiddenChar(value.TextValue())) return AAttributes.Names(i);
  }
  return std::nullopt;
}

std::optional<TLineRefusal> LineRefusal(TTarvexAbstractDataAccessObject* AParent,
                                        const TAttributes* AAttributes, const TRow* ARow) {
  if (const auto* document = dynamic_cast<const THeldDocumentDAO*>(AParent))
    if (std::string refusal = document->LineChangeRefusal(); !refusal.empty())
      return TLineRefusal{kDAOConflict, std::move(refusal)};
  if (AAttributes && ARow)
    if (std::optional<std::string> name = XmlForbiddenAttribute(*AAttributes, *ARow))
      return TLineRefusal{kDAORefusedValue,
                          "The value of \"" + *name + "\" holds a character that XML does not allow"};
  return std::nullopt;
}

bool THeldDocumentDAO::RefusesXmlValue(bool AWithLines) {
  auto refuse = [this](const std::string& AName) {
    SetObjectError(kDAORefusedValue,
                   "The value of \"" + AName + "\" holds a character that XML does not allow");
    return true;
  };
  if (FRow)
    if (std::optional<std::string> name = XmlForbiddenAttribute(*FAttributes, *FRow)) return refuse(*name);
  if (!AWithLines) return false;
  for (TTarvexV8ListDAO* list : ChildLists()) {
    if (!list->RowTable()) continue;
    const TRows& rows = list->RowTable()->Rows();
    for (int32_t i = 0; i < rows.Count(); ++i)
      if (std::optional<std::string> name = XmlForbiddenAttribute(*list->Attributes(), *rows.Items(i)))
        return refuse(*name);
  }
  return false;
}

void THeldDocumentDAO::ForgetEditState() {
  FDataObjectState = FDataObjectState - TState::dosInsert - TState::dosEdit;
  FOldRow.reset();
}

std::shared_ptr<rda2::IRdaDocument> THeldDocumentDAO::CurrentDocument() {
  if (!FDocument && FTable) FDocument = FTable->Document();
  return FDocument;
}

bool THeldDocumentDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  const int32_t index = ExactAttributeIndex(AColumnName);
  if (index < 0) return TTarvexV8CachedTableDAO::GetColumnValue(AColumnName, AValue);
  AValue = OwnValue(index);
  return FRow != nullptr;
}

bool THeldDocumentDAO::SetColumnValue(const std::string& AColumnName, const Variant& AValue) {
  const int32_t index = ExactAttributeIndex(AColumnName);
  if (index < 0) return TTarvexV8CachedTableDAO::SetColumnValue(AColumnName, AValue);
  SetCallerValue(index, AValue);
  return FRow != nullptr;
}

void THeldDocumentDAO::Init() {
  TTarvexV8CachedTableDAO::Init();
  FHeldPath.clear();
  FHeldVersion = {};
  FHeldRow.reset();
  FLinesAsHeld = false;
  FWritePending = false;
  FPendingWrites.clear();
  FLastLinePos = 0;
  FHeldLastLinePos = 0;
  FLinePosRefused = false;
  FHeldBusy = false;
  FCustomerTable.reset();
  FOnHeldOfFilter = false;
  FHeldOfFilterAlone = false;
  FPastHeldOfFilter = false;
  FreeRow();
  FOldRow.reset();
}

int32_t THeldDocumentDAO::NextLinePos(int32_t AFree) {
  const int64_t pos = std::max({FLastLinePos + 1, int64_t{FItemPosSeq}, int64_t{AFree}});
  if (pos > kLastLinePos) {
    FLinePosRefused = true;
    return std::numeric_limits<int32_t>::max();
  }
  FLastLinePos = pos;
  return static_cast<int32_t>(pos);
}

std::string THeldDocumentDAO::LinePosRefusal() const {
  if (!FLinePosRefused) return std::string();
  return "The " + DocumentName() +
         " has no line number left for a new line: its lines have been given every "
         "number up to " +
         std::to_string(kLastLinePos);
}

// ---- Lists ----

void OpenDocumentList(TTarvexV8ListDAO& AList, THeldDocumentDAO* ADocument) {
  if (ADocument && ADocument->LoadedFromDatabase()) {
    // The rows come from the document: what the held file had is not what the list holds.
    ADocument->ForgetHeldFile();
    AList.Read();
  }
  AList.First();
  AList.SetDataObjectState({TState::dosActive});
}

void LinesChanged(TTarvexAbstractDataAccessObject* AParent) {
  if (auto* document = dynamic_cast<THeldDocumentDAO*>(AParent)) document->ForgetHeldFile();
}

void THeldDocumentDAO::ClearCache() {
  // A document left with a write to come keeps it.
  SpillHeldWrite();
  // A new or reopened document must not carry the lines of the one before,
  // nor take them back by a rewind.
  ForgetHeldFile();
  for (TTarvexV8ListDAO* list : ChildLists()) {
    list->ClearCache();
    list->LoseLineChanges();
  }
}

// ---- Editing ----

bool THeldDocumentDAO::BeginNewDocument() {
  ForgetHeldFile();
  FFromHeldFile = false;
  FOnHeldOfFilter = false;
  FPastHeldOfFilter = false;
  if (!TTarvexV8CachedTableDAO::Insert()) return false;
  // A new document has no record of the table behind it.
  FLoadedFromDatabase = false;
  FDataObjectState = FDataObjectState - TState::dosEdit;
  FOldRow.reset();
  try {
    ClearCache();
  } catch (const std::exception& e) {
    SetObjectError(FailureCode(e), e.what());
    return false;
  }
  if (!FRow) return false;
  FItemPosSeq = 1;
  FLastLinePos = 0;
  FLinePosRefused = false;
  FHeldBusy = false;
  return true;
}

bool THeldDocumentDAO::Edit() {
  if (!FRow) return false;
  // Nothing written to Retail Pro comes back on hold, and nothing changes it there.
  if (InRetailPro()) {
    SetObjectError(kDAOConflict, FinalisedMessage());
    return false;
  }
  // "Held" stays as it is: a change of a note must not close the sale; only
  // "Held" set false finalises.
  return TTarvexV8CachedDAO::Edit();
}

bool THeldDocumentDAO::Post(bool) {
  if (!FRow) return false;
  const bool inserting = GetState().Contains(TState::dosInsert);
  if (!inserting && InRetailPro()) {
    SetObjectError(kDAOConflict, FinalisedMessage());
    return false;
  }
  if (!inserting && FHeldBusy) {
    SetObjectError(kDAOConflict, BusyMessage());
    return false;
  }
  // A document of the open work whose lines changed since its last held
  // post: a post that fails now leaves lines that were never posted with it.
  // The work writes the document as its last held post left it, unless what
  // changed since can no longer be undone.
  bool finalising = false;
  auto refused = [&] {
    if (!finalising && FWritePending && !FLinesAsHeld) {
      // A line that took no number is the client's to mend: the work is refused as it is.
      if (std::string refusal = LinePosRefusal(); !refusal.empty())
        documents::THeldWork::Spoil(FRdaDBWrapper, refusal, kDAORefusedValue);
      else if (!LinesRewindable())
        LinesUnknown();
    }
    return false;
  };
  try {
    if (!GetState().Contains(TState::dosLoading)) Recalculate();
    BeforePost();
    Variant held = OwnValue(HeldIndex());
    // A new document whose "Held" the caller never set reads it empty: not held.
    if (held.IsText() && held.TextValue().empty() && !FAttributes->Items(HeldIndex())->Modified)
      held = Variant(false);
    // A value that is neither true nor false is the client's fault, not a
    // finalisation by chance.
    const std::optional<bool> truth = documents::HeldTruth(held);
    if (!truth) {
      SetObjectError(kDAORefusedValue, held.IsNullOrEmpty() ? "The " + DocumentName() +
                                                                  " cannot be posted: \"Held\" has no value"
                                                            : "The value \"" + common::VariantToText(held) +
                                                                  "\" of \"Held\" is neither true nor false");
      return refused();
    }
    if (RefusesXmlValue(false)) return refused();
    if (std::string refusal = LinePosRefusal(); !refusal.empty()) {
      SetObjectError(kDAORefusedValue, refusal);
      return refused();
    }
    const bool newHeld = *truth;
    // An edit remembers the document as it was; a held document posted
    // without an edit was held all the same.
    const bool wasHeld =
        !inserting && (FOldRow ? documents::IsTrueValue(FOldRow->Values(HeldIndex())) : IsHeldDocument());
    if (newHeld) {
      // A line still being added or changed goes with the document, as its
      // image takes it; a line refused refuses the document's post.
      for (TTarvexV8ListDAO* list : ChildLists())
        if (list->RowIsBeingEdited() && !list->Post(false)) {
          SetObjectError(list->LastErrorCode(), list->LastErrorMessage());
          return refused();
        }
      WriteHeld();
      return true;
    }
    finalising = true;
    if (inserting || wasHeld) return AddToStore();
    UpdateInDatabase();
    return true;
  } catch (const documents::EHeldDocumentConflict& e) {
    SetObjectError(kDAOConflict, e.what());
    return refused();
  } catch (const std::exception& e) {
    SetObjectError(FailureCode(e), e.what());
    common::LogException(e, ClassName() + ".Post");
    return refused();
  }
}

bool THeldDocumentDAO::Delete() {
  // A finalised sale stays as Retail Pro has it, as a change of it does.
  if (InRetailPro()) {
    SetObjectError(kDAOConflict, FinalisedMessage());
    return false;
  }
  if (!FRow || !FFromHeldFile || FHeldPath != CacheFilePath()) {
    SetObjectError(
        0, "The " + DocumentName() + " is neither held nor a record of Retail Pro: nothing to delete");
    return false;
  }
  // A held document is voided: its file goes, with every line in it, unless
  // another session changed or finalised it since this one read it.
  try {
    switch (documents::RemoveHeldFile(FHeldPath, FHeldVersion)) {
      case documents::THeldFileRemoval::Removed:
        break;
      case documents::THeldFileRemoval::Gone:
        SetObjectError(kDAOConflict, HeldNoMoreMessage(FHeldPath));
        return false;
      case documents::THeldFileRemoval::Changed:
        SetObjectError(kDAOConflict, HeldConflictMessage(FHeldPath));
        return false;
    }
  } catch (const std::exception& e) {
    SetObjectError(FailureCode(e), e.what());
    return false;
  }
  DiscardHeldWork();
  return true;
}

// ---- Finalising ----

bool THeldDocumentDAO::AddToStore() {
  MakeListsForStore();
  if (!FRdaDBWrapper) {
    SetObjectError(0, "RdaDB is NIL in " + ClassName() + ".AddToStore");
    return false;
  }
  // The document's export to Retail Pro is XML: no value may make it unreadable.
  if (RefusesXmlValue(true)) return false;
  if (!PrepareAddToStore()) return false;
  auto lock = RequestLock();
  ClearError();
  ForgetHeldFile();
  // Of two sessions finalising the same held document, the one that gets its
  // file adds it; a file another session changed since this one read it is
  // not finalised as it was. A failure below gives the file back for a retry.
  documents::THeldFileClaim claim;
  if (FFromHeldFile) {
    try {
      switch (claim.Claim(CacheFilePath(), FHeldVersion)) {
        case documents::THeldFileClaim::TOutcome::Claimed:
          break;
        case documents::THeldFileClaim::TOutcome::Gone:
          SetObjectError(kDAOConflict, HeldNoMoreMessage(CacheFilePath()));
          return false;
        case documents::THeldFileClaim::TOutcome::Changed:
          SetObjectError(kDAOConflict, HeldConflictMessage(CacheFilePath()));
          return false;
      }
    } catch (const std::exception& e) {
      SetObjectError(0, e.what());
      return false;
    }
  }
  // The store notes the claimed file with the document: a start after a crash
  // finishes the finalisation or gives the file back by it.
  FClaimedFileName =
      FFromHeldFile ? std::filesystem::path(CacheFilePath()).filename().string() : std::string();
  BeforeStoreHalf();
  const bool added = RunHalf([this] { RdaDBThread_AddToStore(); });
  AfterStoreHalf();
  if (!added) {
    if (FLastErrorCode == -1)
      SetObjectError(0, "The " + DocumentName() + " could not be added to Retail Pro");
    // Held still: the file it had, for a retry.
    if (FFromHeldFile) FHeldVersion = claim.GiveBack();
    return false;
  }
  // A record of Retail Pro from now on: a later post must not add it again,
  // and the held file it was is gone.
  claim.Done(FRdaDBWrapper);
  FLoadedFromDatabase = true;
  FFromHeldFile = false;
  FWritePending = false;
  FHeldPath.clear();
  FHeldVersion = {};
  ForgetEditState();
  FAttributes->SetAllModified(false);
  try {
    AfterAddToStore();
  } catch (const std::exception& e) {
    // The document is stored: what failed after that is reported to the log.
    common::LogException(e, ClassName() + ".AddToStore after the " + DocumentName() + " was stored");
  }
  return true;
}

void THeldDocumentDAO::RdaDBThread_AddToStore() {
  DB().SetBoolResult(false);
  try {
    if (!FTable) {
      if (!FAdapter) throw EV8DAOException("The connection is not open");
      FTable = FAdapter->OpenTable(RdaTableID(FDatasetID));
    }
    auto add = [this] {
      RdaDBThread_Insert();
      if (!DB().BoolResult()) throw EV8DAOException(DB().LastErrorMessage());
      DB().SetBoolResult(false);
      const std::shared_ptr<rda2::IRdaDocument> document = CurrentDocument();
      if (!document) throw EV8DAOException("No " + DocumentName() + " document in " + ClassName());
      RdaDBThread_FillDocument(*document);
      RdaDBThread_Post();
      if (!DB().BoolResult()) throw EV8DAOException(DB().LastErrorMessage());
      RdaDBThread_TakeStoreValues(*document);
      rda2::IRdaField* sid = document->Field(StoredSIDField());
      return sid ? common::VariantToText(sid->Value()) : std::string();
    };
    if (FClaimedFileName.empty())
      add();
    else
      rda2::PostNotingHeldFile(*FAdapter, FClaimedFileName, add);
    DB().SetBoolResult(true);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // A store that was busy or full is told to the caller as such, whether it
    // failed the post (recorded) or the commit (raised).
    const int32_t code = FailureCode(e) == kDAOUnavailable || DB().LastErrorCode() == kDAOUnavailable
                             ? kDAOUnavailable
                             : 0;
    try {
      RdaDBThread_Cancel();
    } catch (...) {
      // The store's own cancel error tells nothing beyond the first one.
    }
    common::LogException(e, StoreHalfName());
    DB().SetLastErrorCode(code);
    DB().SetLastErrorMessage(message);
    DB().SetBoolResult(false);
  }
}

// ---- Finding held documents ----

bool THeldDocumentDAO::Open() {
  FLoadedFromDatabase = false;
  FOnHeldOfFilter = false;
  FPastHeldOfFilter = false;
  OpenHeldOfFilter();
  if (FOnHeldOfFilter) {
    // The held document the filter names is its cache file: the store, which
    // does not hold it, is not asked.
    TTarvexAbstractDataAccessObject::Open();
    FHeldOfFilterAlone = true;
    return true;
  }
  FHeldOfFilterAlone = false;
  const bool opened = TTarvexV8CachedTableDAO::Open();
  if (opened) OpenHeldOfFilter();
  AfterMove();
  return opened;
}

bool THeldDocumentDAO::First() {
  FOnHeldOfFilter = false;
  FPastHeldOfFilter = false;
  FHeldOfFilterAlone = false;
  const bool moved = TTarvexV8CachedTableDAO::First();
  OpenHeldOfFilter();
  AfterMove();
  return moved || FOnHeldOfFilter;
}

bool THeldDocumentDAO::Next() {
  if (FOnHeldOfFilter) {
    // The held document was the only one the filter names.
    FOnHeldOfFilter = false;
    FPastHeldOfFilter = FHeldOfFilterAlone;
    FreeRow();
    return false;
  }
  const bool moved = TTarvexV8CachedTableDAO::Next();
  AfterMove();
  return moved;
}

bool THeldDocumentDAO::Prior() {
  FPastHeldOfFilter = false;
  const bool moved = TTarvexV8CachedTableDAO::Prior();
  AfterMove();
  return moved;
}

bool THeldDocumentDAO::Last() {
  FPastHeldOfFilter = false;
  const bool moved = TTarvexV8CachedTableDAO::Last();
  AfterMove();
  return moved;
}

bool THeldDocumentDAO::Eof() {
  if (FOnHeldOfFilter) return false;
  // Past the held document of an open that asked the store nothing.
  if (FPastHeldOfFilter) return true;
  return TTarvexV8CachedTableDAO::Eof();
}

void THeldDocumentDAO::AfterMove() {
  // Standing on a record of Retail Pro: its lines are read from its document.
  if (FLoadedFromDatabase && !FOnHeldOfFilter) ClearCache();
}

void THeldDocumentDAO::OpenHeldOfFilter() {
  const std::string_view column = HeldFilterColumn();
  if (column.empty()) return;
  const TFilter* named = nullptr;
  for (const auto& filter : Filters())
    if (filter->Operation == foEqual && common::SameText(common::Trim(filter->ColumnName), column))
      named = filter.get();
  int64_t sid = 0;
  if (!named || !documents::TryVariantToSID(named->Value, sid) || sid == 0) return;
  // A stored document of that SID stands there already.
  if (FLoadedFromDatabase) return;
  if (!LocateHeld(sid)) return;
  if (!HeldFiltersMatch(sid)) {
    FreeRow();
    return;
  }
  FOnHeldOfFilter = true;
}

bool THeldDocumentDAO::HeldFiltersMatch(int64_t ASID) {
  for (const auto& filter : Filters()) {
    // A filter that names the document by its SID is the one it was found by.
    int64_t named = 0;
    if (filter->Operation == foEqual && IsHeldKeyColumn(filter->ColumnName) &&
        documents::TryVariantToSID(filter->Value, named) && named == ASID)
      continue;
    if (!HeldRowMatches(*filter)) return false;
  }
  return true;
}

bool THeldDocumentDAO::HeldRowMatches(const TFilter& AFilter) {
  Variant value;
  // As for the table's records: a column the document cannot read holds nothing back.
  if (!GetColumnValue(AFilter.ColumnName, value)) return true;
  return ValueMatchesFilter(value, AFilter, [&] { return IsHeldTextColumn(AFilter.ColumnName); });
}

bool THeldDocumentDAO::IsHeldTextColumn(const std::string& AColumnName) {
  // The column of the store the attribute is: a held document is no record of it.
  const int32_t fieldID = ScriptAttributeNameToDAOFieldID(AColumnName);
  const rda2::CatalogueField* field =
      fieldID >= 0 ? rda2::FindCatalogueField(RdaTableID(FDatasetID), fieldID) : nullptr;
  return field && field->domain == rda2::RdaDomain::Text;
}

bool THeldDocumentDAO::Locate(const std::string& AColumnName, const Variant& AValue) {
  FLoadedFromDatabase = false;
  FOnHeldOfFilter = false;
  FPastHeldOfFilter = false;
  if (IsHeldKeyColumn(AColumnName)) {
    int64_t sid = 0;
    if (!documents::TryVariantToSID(AValue, sid)) sid = 0;
    if (LocateHeld(sid)) {
      if (HeldFiltersMatch(sid)) return true;
      // As a record of the store that fails the filters: not found, and the
      // request does not read or change the document.
      ClearCache();
      FreeRow();
      return false;
    }
  }
  // No line of the document before stays, found or not.
  ClearCache();
  const bool found = TTarvexV8CachedTableDAO::Locate(AColumnName, AValue);
  FLoadedFromDatabase = found;
  if (found) {
    ForgetEditState();
    return true;
  }
  // A held document another session is finalising, or finalised a moment ago
  // under a SID of the store's.
  if (IsHeldKeyColumn(AColumnName) && FSID != 0 &&
      documents::HeldFileFate(CacheFilePath()) != documents::THeldFileFate::Unknown)
    SetObjectError(kDAOConflict, HeldNoMoreMessage(CacheFilePath()));
  return false;
}

bool THeldDocumentDAO::LocateHeld(int64_t ASID) {
  FSID = ASID;
  // The file is named by the SID's digits only, never by the caller's text.
  FRecordID = common::Int64ToHex(ASID);
  FHeldBusy = false;
  if (ASID == 0) return false;
  const std::string path = CacheFilePath();
  const auto pending = std::find_if(FPendingWrites.begin(), FPendingWrites.end(),
                                    [&](const TPendingWrite& AWrite) { return AWrite.Path == path; });
  // A request that may change the document waits its turn for it, and then
  // reads it as the one before left it. One that waited in vain reads it all
  // the same, and any change of it is refused.
  if (FWritePending || pending != FPendingWrites.end() || CacheFileExists())
    FHeldBusy = !documents::THeldWork::LockDocument(FRdaDBWrapper, path);
  if (FWritePending && !documents::THeldWork::IsOpen(FRdaDBWrapper)) {
    // Left by work that could not drop it: the file is what holds, and is read again.
    FWritePending = false;
    FPendingWrites.clear();
    FHeldRow.reset();
    FLinesAsHeld = false;
  }
  if (FWritePending && FHeldRow && FHeldPath == path) {
    // The document of the open work, as its held posts left it: written when
    // the work ends, whatever the file holds meanwhile.
    ForgetEditState();
    KeepHeldRow();
  } else if (pending != FPendingWrites.end()) {
    // A document of the open work switched away from: back as its bytes have it.
    TPendingWrite write = std::move(*pending);
    FPendingWrites.erase(pending);
    ForgetEditState();
    ClearCache();
    NewRow();
    FAttributes->SetAllModified(false);
    TakeHeldText(Utf16LEToCp1252(write.Bytes));
    Recalculate();
    FAttributes->SetAllModified(false);
    FHeldPath = path;
    FHeldVersion = write.Expected;
    FFromHeldFile = write.FromHeldFile;
    FWritePending = true;
    RememberHeldFile();
  } else {
    if (!CacheFileExists()) return false;
    ForgetEditState();
    if (!StillHoldsHeldFile()) {
      NewRow();
      FAttributes->SetAllModified(false);
      // Gone since it was looked for: another session claimed it to finalise it.
      if (!ReadHeld()) {
        FreeRow();
        return false;
      }
    }
  }
  FLoadedFromDatabase = false;
  // Numbers continue above the lines the file holds.
  FItemPosSeq = 1;
  return true;
}

// ---- The held file ----

void THeldDocumentDAO::Read() {
  if (!ReadHeld()) throw EDataAccessObjectException("Cannot open cache file " + CacheFilePath());
}

bool THeldDocumentDAO::ReadHeld() {
  // The file holds every line: lines of the lists from before must not stay.
  ClearCache();
  if (!LoadHeldFile()) return false;
  Recalculate();
  FAttributes->SetAllModified(false);
  RememberHeldFile();
  FFromHeldFile = true;
  return true;
}

void THeldDocumentDAO::Write() {
  SaveHeldBytes(HeldImage());
  RememberHeldFile();
  FFromHeldFile = true;
}

std::string THeldDocumentDAO::HeldImage() {
  // Writing walks the lists; their cursors stay where the caller left them.
  struct TKept {
    TTarvexV8ListDAO* List;
    int32_t Pos;
  };
  std::vector<TKept> kept;
  for (TTarvexV8ListDAO* list : ChildLists()) kept.push_back({list, list->CurrentPos()});
  ForgetHeldFile();
  std::string bytes = HeldFileBytes();
  for (const TKept& k : kept)
    if (!k.List->RowIsBeingEdited()) k.List->SetCurrentPos(k.Pos);
  return bytes;
}

void THeldDocumentDAO::LoadFromFile() {
  if (!LoadHeldFile()) throw EDataAccessObjectException("Cannot open cache file " + CacheFilePath());
}

bool THeldDocumentDAO::LoadHeldFile() {
  const std::string path = CacheFilePath();
  documents::THeldFileVersion version;
  std::optional<std::string> bytes = documents::ReadHeldFile(path, version);
  if (!bytes) return false;
  if (bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
      static_cast<unsigned char>((*bytes)[1]) == 0xFE)
    bytes->erase(0, 2);
  TakeHeldText(Utf16LEToCp1252(*bytes));
  FHeldPath = path;
  FHeldVersion = version;
  return true;
}

void THeldDocumentDAO::TakeHeldText(const std::string& AText) {
  SetAsString(AText);
  FLastLinePos = NotedLinePos(AText);
  FLinePosRefused = false;
}

std::string THeldDocumentDAO::HeldFileBytes() {
  try {
    return FFileText.Build(*this, kCacheFileDeclaration + LinePosNote(FLastLinePos) + XMLListColumns());
  } catch (const std::exception& e) {
    common::LogException(e, ClassName() + ".SaveToFile while converting the " + DocumentName() + " to XML");
    throw;
  }
}

std::string THeldDocumentDAO::HeldOwner() const {
  return FRdaDBWrapper ? common::UpperCase(FRdaDBWrapper->Username()) : std::string();
}

void THeldDocumentDAO::SaveToFile() {
  SaveHeldBytes(HeldFileBytes());
}

void THeldDocumentDAO::SaveHeldBytes(const std::string& ABytes) {
  const std::string& bytes = ABytes;
  const std::string path = CacheFilePath();
  documents::THeldFileVersion written;
  try {
    if (!documents::WriteHeldFile(path, bytes, ExpectedHeldVersion(path), written, HeldOwner()))
      throw documents::EHeldDocumentConflict(HeldConflictMessage(path));
  } catch (const documents::EHeldDocumentConflict&) {
    throw;
  } catch (const std::exception& e) {
    common::LogException(e, ClassName() + ".SaveToFile while assigning output to " + path);
    throw;
  }
  FHeldPath = path;
  FHeldVersion = written;
}

void THeldDocumentDAO::ForgetHeldFile() {
  FLinesAsHeld = false;
}

void THeldDocumentDAO::LinesUnknown() {
  ForgetHeldFile();
  for (TTarvexV8ListDAO* list : ChildLists()) list->LoseLineChanges();
  if (FWritePending)
    documents::THeldWork::Spoil(FRdaDBWrapper, "A change of the " + DocumentName() +
                                                   "'s lines failed part-way: nothing of the request was "
                                                   "written to the held documents it changed");
}

void THeldDocumentDAO::RememberHeldFile() {
  FHeldRow.reset();
  FLinesAsHeld = false;
  if (!FRow || FRecordID.empty()) return;
  // The document's own row is kept aside: opening the table puts a record of
  // Retail Pro into the row, while the lines stay in their lists.
  FHeldRow = RowClass()->Create(*FAttributes);
  FHeldRow->Assign(*FRow);
  FLinesAsHeld = true;
  // What changes the lines from here on is undone when the document is located again.
  for (TTarvexV8ListDAO* list : ChildLists()) list->MarkLines();
  FHeldLastLinePos = FLastLinePos;
}

bool THeldDocumentDAO::LinesRewindable() const {
  for (TTarvexV8ListDAO* list : ChildLists())
    if (!list->LinesRewindable()) return false;
  return true;
}

bool THeldDocumentDAO::RestoreHeldLines() {
  const std::vector<TTarvexV8ListDAO*> lists = ChildLists();
  if (!FLinesAsHeld) {
    if (!FHeldRow || !LinesRewindable()) return false;
    for (TTarvexV8ListDAO* list : lists)
      if (!list->RewindLines()) return false;
    // The numbers the lines that went were given are free again, as the held file has them.
    FLastLinePos = FHeldLastLinePos;
    FLinePosRefused = false;
    FLinesAsHeld = true;
  }
  // No line is being added or changed: what was never posted to a list goes.
  for (TTarvexV8ListDAO* list : lists)
    if (list->RowIsBeingEdited()) list->Cancel();
  return true;
}

bool THeldDocumentDAO::StillHoldsHeldFile() {
  if (!FHeldRow || FHeldPath != CacheFilePath()) return false;
  if (documents::CurrentHeldFile(FHeldPath) != FHeldVersion) return false;
  // Lines changed since the file was read or written are put back as it has
  // them; lines that cannot be are read from it again.
  if (!RestoreHeldLines()) return false;
  KeepHeldRow();
  return true;
}

void THeldDocumentDAO::KeepHeldRow() {
  // The document is what its last held post left: lines posted since without
  // a post of the document go, in a run as outside one.
  const bool restored = RestoreHeldLines();
  NewRow();
  FRow->Assign(*FHeldRow);
  // As after reading the file: no list is open.
  for (TTarvexV8ListDAO* list : ChildLists()) list->SetDataObjectState({});
  if (!restored) {
    // Not to be told any more: the lines stand as they are, and the work that
    // was to write the document as held writes nothing.
    Recalculate();
    LinesUnknown();
  }
  FAttributes->SetAllModified(false);
}

// ---- Work on the connection ----

documents::THeldFileVersion THeldDocumentDAO::ExpectedHeldVersion(const std::string& APath) const {
  // A document this object did not read from that file is a new one: no file may stand there.
  return FFromHeldFile && FHeldPath == APath ? FHeldVersion : documents::THeldFileVersion{};
}

void THeldDocumentDAO::WriteHeld() {
  if (!documents::THeldWork::IsOpen(FRdaDBWrapper)) {
    Write();
    return;
  }
  // Written once, when the work ends: a document built line by line costs one write.
  FHeldPath = CacheFilePath();
  FWritePending = true;
  documents::THeldWork::Mark(FRdaDBWrapper, this);
  RememberHeldFile();
}

void THeldDocumentDAO::SpillHeldWrite() {
  if (!FWritePending) return;
  if (FHeldRow && !RestoreHeldLines()) {
    LinesUnknown();
    FWritePending = false;
    return;
  }
  FWritePending = false;
  // The document as its last held post left it; the row the object stands on
  // (a document begun meanwhile) stays its own.
  std::unique_ptr<TRow> current;
  if (FHeldRow) {
    if (FRow) {
      current = RowClass()->Create(*FAttributes);
      current->Assign(*FRow);
    }
    NewRow();
    FRow->Assign(*FHeldRow);
  }
  std::string bytes = HeldFileBytes();
  if (current) {
    NewRow();
    FRow->Assign(*current);
  }
  FPendingWrites.push_back({FHeldPath, std::move(bytes), ExpectedHeldVersion(FHeldPath), FFromHeldFile});
}

void THeldDocumentDAO::CollectHeldWork(std::vector<documents::THeldFileWrite>& AWrites) {
  for (TPendingWrite& write : FPendingWrites)
    AWrites.push_back({write.Path, std::move(write.Bytes), write.Expected, {}, HeldOwner()});
  if (!FWritePending) return;
  // The document as its last held post left it.
  if (FHeldRow) {
    if (!RestoreHeldLines())
      throw EV8DAOException("The lines of the " + DocumentName() + " cannot be put back as its last held post left them");
    NewRow();
    FRow->Assign(*FHeldRow);
  }
  const std::string path = CacheFilePath();
  AWrites.push_back({path, HeldImage(), ExpectedHeldVersion(path), {}, HeldOwner()});
}

void THeldDocumentDAO::HeldWorkWritten(std::span<const documents::THeldFileWrite> AWritten) {
  FPendingWrites.clear();
  if (!FWritePending || AWritten.empty()) return;
  FWritePending = false;
  FHeldPath = AWritten.back().Path;
  FHeldVersion = AWritten.back().Written;
  RememberHeldFile();
  FFromHeldFile = true;
}

void THeldDocumentDAO::DiscardHeldWork() {
  FPendingWrites.clear();
  FWritePending = false;
  FLastLinePos = 0;
  FLinePosRefused = false;
  ForgetEditState();
  ClearCache();
  FreeRow();
  FHeldRow.reset();
  FLinesAsHeld = false;
  FFromHeldFile = false;
  FHeldPath.clear();
  FHeldVersion = {};
}

// ---- Totals and customers ----

void THeldDocumentDAO::RecalculateDocument() {
  if (!FRow) return;
  SetOwnValue(StatusIndex(), Variant(int32_t{2}));
  if (FAttributes->Items(CustomerFields().BillToSID)->Modified) LookupBTC();
  if (FAttributes->Items(CustomerFields().ShipToSID)->Modified) LookupSTC();
  RecalculateTotals();
}

bool THeldDocumentDAO::LookupCustomer(int64_t ASID) {
  if (!FRdaDBWrapper) return false;
  auto lock = RequestLock();
  DB().SetLookupSID(ASID);
  return RunHalf([this] { RdaDBThread_LookupCustomer(); });
}

void THeldDocumentDAO::RdaDBThread_LookupCustomer() {
  documents::RunLookupHalf(DB(), [this] {
    if (!FAdapter) throw EV8DAOException("The connection is not open");
    return documents::LookupCustomerRecord(*FAdapter, FCustomerTable, DB().LookupSID(), FCustomer);
  });
}

void THeldDocumentDAO::SetCustomerFields(bool AShipTo) {
  if (!FRow) return;
  const bool loading = GetState().Contains(TState::dosLoading);
  for (const TCustomerTarget& target : CustomerFields().Targets) {
    Variant value = target.Value           ? FCustomer.*target.Value
                    : target.OwnIndex >= 0 ? OwnValue(target.OwnIndex)
                                           : Variant(std::string());
    const int32_t index = AShipTo ? target.ShipTo : target.BillTo;
    if (KeepsCallerValues() && CallerGave(index)) continue;
    FRow->Values(index) = std::move(value);
    // Looked-up values count as set when the document is finalised; they are
    // data, never the script's "null".
    if (!loading) FAttributes->Items(index)->Modified = true;
  }
}

void THeldDocumentDAO::LookupBTC() {
  FCustomer.Clear();
  int64_t sid = 0;
  if (documents::TryVariantToSID(OwnValue(CustomerFields().BillToSID), sid)) LookupCustomer(sid);
  SetCustomerFields(false);
  if (OwnValue(CustomerFields().ShipToCustNum).IsNullOrEmpty()) SetCustomerFields(true);
}

void THeldDocumentDAO::LookupSTC() {
  FCustomer.Clear();
  int64_t sid = 0;
  if (documents::TryVariantToSID(OwnValue(CustomerFields().ShipToSID), sid)) LookupCustomer(sid);
  SetCustomerFields(true);
}

}  // namespace tarvex::dataaccess
