/*
 * Describes each child resource as a constant row: its parent type, the parent columns to include,
 * the request filters set on the parent, the keys the parent is located or identified by, the
 * reference that yields the child, and whether the parent is posted after a write. Each resource
 * class is a TChildRESTBO bound to one row, so the row alone shapes its scripts. The prologue
 * opens and filters the parent and takes the child through GetReferenceBO. The epilogue closes
 * those IF blocks and the parent. The refusals demand an EQ filter on an identifying key and
 * reject filters that the scripts cannot apply.
 */
#include "rest/child_resource_bos.h"

#include <algorithm>

#include "common/text.h"

namespace tarvex::rest {

namespace {

// clang-format off
constexpr const char* kInvoiceItemColumns[] = {"Subsidiary Number", "Invoice SID", "Items", "Held"};
constexpr const char* kTenderColumns[]      = {"Subsidiary Number", "Invoice SID", "Tenders", "Held"};
constexpr const char* kSOItemColumns[]      = {"sbs no", "SO Number", "Items"};
constexpr const char* kSODepositColumns[]   = {"sbs no", "SO Sid", "Deposit"};
constexpr const char* kSlipItemColumns[]    = {"From SbsNo", "Slip Items", "Tenders"};
constexpr const char* kPOItemColumns[]      = {"Sbs No", "Po Sid", "PO Items"};

// Invoice children filter the parent by "Invoice SID", or by "Invoice Number"
// only when there is no "Invoice SID" filter (see AppendPrologue).
constexpr TParentFilter kInvoiceFilters[] = {
    {"Subsidiary Number", "Subsidiary Number", 1},
    {"Invoice SID",       "Invoice SID",       1},
    {"Invoice Number",    "Invoice Number",    1},
    {"Created Date",      "Created Date",      6},
};
constexpr TParentFilter kSalesOrderFilters[] = {
    {"sbs no",    "sbs no",    1},
    {"SO Sid",    "SO Sid",    1},
    {"SO Number", "SO Number", 1},
};
// The first name is the request's filter and the second is the parent column it is set on, so a
// slip request's "Subsidiary Number" filters the parent's "From SbsNo".
constexpr TParentFilter kSlipFilters[] = {
    {"Subsidiary Number", "From SbsNo", 1},
    {"Slip SID",          "Slip SID",   1},
};
constexpr TParentFilter kPurchaseOrderFilters[] = {
    {"Sbs No", "Sbs No", 1},
    {"Po Sid", "Po Sid", 1},
};

// Order gives preference: invoice children list Invoice SID first, so it is used over Invoice
// Number whenever both are filtered.
constexpr const char* kInvoiceKeys[]       = {"Invoice SID", "Invoice Number"};
constexpr const char* kSalesOrderKeys[]    = {"SO Sid", "SO Number"};
constexpr const char* kSlipKeys[]          = {"Slip SID"};
constexpr const char* kPurchaseOrderKeys[] = {"Po Sid"};

//                                           parent  columns              filters                locate by     identify by         reference     post parent
constexpr TChildResource kInvoiceItems    = {8,      kInvoiceItemColumns, kInvoiceFilters,       kInvoiceKeys, kInvoiceKeys,       "Items",      true};
constexpr TChildResource kTenders         = {8,      kTenderColumns,      kInvoiceFilters,       kInvoiceKeys, kInvoiceKeys,       "Tenders",    true};
// An empty LocateBy means LocatingFilter never finds a key for these rows.
constexpr TChildResource kSOItems         = {24,     kSOItemColumns,      kSalesOrderFilters,    {},           kSalesOrderKeys,    "Items",      true};
constexpr TChildResource kSODeposits      = {24,     kSODepositColumns,   kSalesOrderFilters,    {},           kSalesOrderKeys,    "Deposit",    true};
constexpr TChildResource kSlipItems       = {12,     kSlipItemColumns,    kSlipFilters,          {},           kSlipKeys,          "Slip Items", false};
constexpr TChildResource kPOItems         = {30,     kPOItemColumns,      kPurchaseOrderFilters, {},           kPurchaseOrderKeys, "PO Items",   false};
// clang-format on

}  // namespace

TInvoiceItemsRESTBO::TInvoiceItemsRESTBO(int32_t ABOType) : TChildRESTBO(ABOType, kInvoiceItems) {}
TTendersRESTBO::TTendersRESTBO(int32_t ABOType) : TChildRESTBO(ABOType, kTenders) {}
TSOItemsRESTBO::TSOItemsRESTBO(int32_t ABOType) : TChildRESTBO(ABOType, kSOItems) {}
TSODepositsRESTBO::TSODepositsRESTBO(int32_t ABOType) : TChildRESTBO(ABOType, kSODeposits) {}
TSlipItemsRESTBO::TSlipItemsRESTBO(int32_t ABOType) : TChildRESTBO(ABOType, kSlipItems) {}
TPOItemsRESTBO::TPOItemsRESTBO(int32_t ABOType) : TChildRESTBO(ABOType, kPOItems) {}

const char* TChildRESTBO::LocatingFilter(size_t* AIndex) const {
  // The first of LocateBy present.
  for (const char* name : FResource.LocateBy)
    if (FindFilter(name, AIndex)) return name;
  return nullptr;
}

// This is false only when the resource locates its parent but the request filters none of the
// locate keys. The prologue then writes no inner IF, and the epilogue's ENDIF count must match
// that.
bool TChildRESTBO::OpensParentTest() const {
  return !LocatesParent() || LocatingFilter() != nullptr;
}

void TChildRESTBO::AppendPrologue(std::string& ABuilder) {
  Line(ABuilder, "SET ParentBOHandle = CreateBO( " + std::to_string(FResource.ParentType) + " )");
  for (const char* column : FResource.ParentColumns)
    Line(ABuilder, std::string("SET rstat = Include( ParentBOHandle, \"") + column + "\" )");

  size_t locateIndex = 0;
  const char* locateBy = LocatingFilter(&locateIndex);
  // Each parent filter takes its value from the request but its operator from the row: a request's
  // own operator on these columns is not written here.
  for (const TParentFilter& pf : FResource.ParentFilters) {
    // Of the locating filters only the one used is also written as a filter.
    bool locating = false;
    for (const char* name : FResource.LocateBy)
      if (std::string_view(name) == pf.RequestName) locating = true;
    // For example, an invoice child filtered on both Invoice SID and Invoice Number writes the SID
    // filter and later locates by it, while the Number filter is skipped.
    if (locating && (locateBy == nullptr || std::string_view(locateBy) != pf.RequestName)) continue;
    size_t index = 0;
    if (!FindFilter(pf.RequestName, &index)) continue;
    Line(ABuilder, std::string("SET rstat = SetFilter( ParentBOHandle, \"") + pf.Column + "\", " +
                       std::to_string(pf.Op) + ", " + BindFilterValue(index) + " )");
  }
  Line(ABuilder, "SET rstat = Open( ParentBOHandle )");
  Line(ABuilder, "IF rstat = \"SUCCESS\" THEN");
  // Two IF blocks are open after this: the open and the locate, or the open and the EOF test. Only
  // one is open when a locating parent has no key filter.
  if (LocatesParent()) {
    if (locateBy) {
      // Written as it has always been: the Invoice Number locate has no indent.
      const std::string indent = locateBy == FResource.LocateBy[0] ? "  " : "";
      Line(ABuilder, indent + "SET rstat = Locate( ParentBOHandle, \"" + locateBy + "\", " +
                         BindFilterValue(locateIndex) + " )");
      Line(ABuilder, "  IF rstat = \"SUCCESS\" THEN");
    }
    // BOHandle, which the filter lines and the operations act on, becomes the parent's reference
    // object, such as its "Items".
    Line(ABuilder, std::string("      SET BOHandle = GetReferenceBO( ParentBOHandle, \"") +
                       FResource.Reference + "\" )");
  } else {
    Line(ABuilder, "  SET rstat = EOF( ParentBOHandle )");
    Line(ABuilder, "  IF rstat = \"FALSE\" THEN");
    Line(ABuilder,
         std::string("    SET BOHandle = GetReferenceBO( ParentBOHandle, \"") + FResource.Reference + "\" )");
  }
}

void TChildRESTBO::AppendEpilogue(std::string& ABuilder) {
  // Filters that name a parent which is not there answer so; a child read
  // without them stands on whatever parent the open gives.
  if (OpensParentTest() && ParentProblem().empty()) {
    Line(ABuilder, "  ELSE");
    // A locate refused for its reason (a document finalised meanwhile) answers that.
    Line(ABuilder, "    IF RESPONSECODE = \"200\" THEN");
    Line(ABuilder, "      SET RESPONSECODE = \"404\"");
    Line(ABuilder, "      SET RESPONSEBODY = \"Matching record not found\"");
    Line(ABuilder, "    ELSE");
    Line(ABuilder, "      SET RESPONSEBODY = rstat");
    Line(ABuilder, "    ENDIF");
  }
  // Without a parent test only the IF of the open is open here: its ELSE
  // follows the first ENDIF, and the engine passes over the second.
  if (OpensParentTest()) Line(ABuilder, "ENDIF");
  // This is the ELSE of the parent's Open: a failed open answers 500 with the open status.
  Line(ABuilder, "ELSE");
  Line(ABuilder, "  SET RESPONSECODE = \"500\"");
  Line(ABuilder, "  SET RESPONSEBODY = \"Unable to open BO.  Open status = \" + rstat");
  Line(ABuilder, "ENDIF");
  if (!OpensParentTest()) Line(ABuilder, "ENDIF");
  // The parent is closed and its included columns cleared after every branch; then the base class
  // adds its own epilogue lines.
  Line(ABuilder, "SET rstat = Close( ParentBOHandle )");
  Line(ABuilder, "SET rstat = ClearIncluded( ParentBOHandle )");
  TAbstractRESTBO::AppendEpilogue(ABuilder);
}

bool TChildRESTBO::AppendAfterPost(std::string& ABuilder, std::string_view AIndent) {
  // Rows whose post-parent flag is false (slip and purchase-order items) write nothing and return
  // false, so no IF is left for AppendAfterPostEnd to close.
  if (!FResource.PostParent) return false;
  // The changed line is kept only once its held document is written.
  const std::string indent(AIndent);
  Line(ABuilder, indent + "SET rstat = SetValue( ParentBOHandle, \"Held\", 1 )");
  Line(ABuilder, indent + "SET rstat = Post( ParentBOHandle, TRUE )");
  Line(ABuilder, indent + "IF rstat = \"SUCCESS\" THEN");
  return true;
}

std::string TChildRESTBO::ParentProblem() const {
  // The identifying filters the prologue writes against the parent: the one it
  // locates by, or all that are present.
  bool identified = false;
  bool allEqual = true;
  // For invoice children, a request with no filter on either key is refused, and so is one that
  // filters Invoice SID with a non-EQ operator. With a locating parent only the first key present
  // is checked, so an EQ Invoice SID filter passes even when Invoice Number has a non-EQ filter.
  for (const char* name : FResource.IdentifyBy) {
    const TFilterDescription* filter = FindFilter(name);
    if (!filter) continue;
    identified = true;
    if (filter->Op != 1) allEqual = false;
    if (LocatesParent()) break;
  }
  if (identified && allEqual) return "";
  std::string names;
  // The keys are joined with " or ", giving for example "an EQ filter on SO Sid or SO Number is
  // required".
  for (size_t i = 0; i < FResource.IdentifyBy.size(); ++i) {
    if (i > 0) names += " or ";
    names += FResource.IdentifyBy[i];
  }
  return "Invalid request: an EQ filter on " + names + " is required";
}

std::string TChildRESTBO::WriteTargetProblem() const {
  // The base checks come first, so their message is the one returned when both they and the parent
  // identification fail.
  std::string problem = TAbstractRESTBO::WriteTargetProblem();
  return problem.empty() ? ParentProblem() : problem;
}

std::string TChildRESTBO::InsertTargetProblem() const {
  // An insert is checked only for its parent identification; the base write-target checks are not
  // applied.
  return ParentProblem();
}

std::string TChildRESTBO::UnappliedFilterProblem() const {
  // A filter is accepted when its name matches a parent filter's request name exactly, case
  // included, or when it is the record-id filter, compared by pointer. The first filter that is
  // neither gets reported.
  const TFilterDescription* recordID = RecordIDFilter();
  for (const auto& filter : Filters()) {
    const bool ofParent = std::any_of(FResource.ParentFilters.begin(), FResource.ParentFilters.end(),
                                      [&](const TParentFilter& AParent) { return filter->AttributeName == AParent.RequestName; });
    if (ofParent || filter.get() == recordID) continue;
    std::string taken;
    // Every request name is followed by ", ", so purchase-order items read "(Sbs No, Po Sid, names
    // as written here)".
    for (const TParentFilter& parent : FResource.ParentFilters) taken += std::string(parent.RequestName) + ", ";
    return "Invalid request: the filter on \"" + filter->AttributeName + "\" cannot be applied to " + PluralName() +
           ": they are chosen by the filters of their document (" + taken + "names as written here) and one of them by an EQ filter on " +
           RecordIDColumn();
  }
  return "";
}

}  // namespace tarvex::rest
