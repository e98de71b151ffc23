#include "dataaccess/documents/tender_types.h"

#include "common/text.h"

#include <array>
#include <string_view>

namespace tarvex::dataaccess {

namespace {

// Read by columns: an RDA2 type (first column) reads as the second; a
// TENDER_TYPE looked up in the first column is written as the third; a code
// looked up in the first column has the fourth as its name. RDA2 types 0 and
// 1 both read as 0, and 0 is written as 1.
struct TTenderTypeRow {
  int32_t Code;
  int32_t FromRda;
  int32_t ToRda;
  std::string_view Name;  // empty: no name
};

// clang-format off
constexpr TTenderTypeRow kTenderTypes[] = {
    {0,  0,  1,  "Cash"},
    {1,  0,  6,  "Check"},
    {2,  3,  7,  "Credit Card"},
    {3,  7,  2,  "COD"},
    {4,  5,  8,  "Charge"},
    {5,  12, 4,  "Store Credit"},
    {6,  1,  1,  ""},
    {7,  2,  3,  "Deposit"},
    {8,  4,  9,  "Payments"},
    {9,  8,  10, "Gift Certificate"},
    {10, 9,  11, "Gift"},
    {11, 10, 12, "Debit Card"},
    {12, 11, 5,  "Foreign Currency"},
};

constexpr std::string_view kTenderNames[] = {
    "INVC_SID", "TENDER_NO", "TENDER_TYPE", "AMT", "AUTH", "AVS_CODE", "CHARGE_DISC_DAYS", "CHARGE_DISC_PERC",
    "CHARGE_NET_DAYS", "CHK_COMPANY", "CHK_DL", "CHK_DL_EXP_DATE", "CHK_DOB_DATE", "CHK_FIRST_NAME",
    "CHK_HOME_PHONE", "CHK_LAST_NAME", "CHK_STATE_CODE", "CHK_TYPE", "CHK_WORK_PHONE", "CRD_CONTR_NO",
    "CRD_EXP_MONTH", "CRD_EXP_YEAR", "CRD_NORMAL_SALE", "CRD_PRESENT", "CRD_PROC_FEE", "CRD_TYPE", "CRD_ZIP",
    "CURRENCY_ID", "CURRENCY_NAME", "DOC_NO", "EFTDATA0", "EFTDATA1", "EFTDATA2", "EFTDATA3", "EFTDATA4",
    "EFTDATA5", "EFTDATA6", "EFTDATA7", "EFTDATA8", "EFTDATA9", "FAILURE_MSG", "GFT_CRD_BALANCE",
    "GFT_CRD_INT_REF_NO", "GFT_CRD_TRACE_NO", "Given", "L2_RESULT_CODE", "MANUAL_NAME", "MANUAL_REMARK",
    "MATCHED", "ORIG_CRD_NAME", "PMT_DATE", "PMT_REMARK", "PROC_DATE", "REFERENCE", "SIGNATURE_MAP",
    "SIGNATURE_MAP_CLOB", "Taken", "TENDER_NAME", "TENDER_SHORT_LABEL", "TENDER_STATE", "TENDER_COUNT",
    "TRANSACTION_ID", "CARDHOLDER_NAME", "GIVE_RATE", "TAKE_RATE", "BASE_TAKEN", "BASE_GIVEN",
};
// clang-format on

static_assert(std::size(kTenderNames) == 67);

const TTenderTypeRow* FindCode(int32_t ACode) {
  for (const TTenderTypeRow& row : kTenderTypes)
    if (row.Code == ACode) return &row;
  return nullptr;
}

}  // namespace

int32_t TenderTypeFromRda(int32_t AType) {
  const TTenderTypeRow* row = FindCode(AType);
  return row ? row->FromRda : 0;
}

int32_t TenderTypeToRda(int32_t AType) {
  const TTenderTypeRow* row = FindCode(AType);
  return row ? row->ToRda : 1;
}

void TenderTypeName(int32_t AType, std::string& AName) {
  const TTenderTypeRow* row = FindCode(AType);
  if (row && !row->Name.empty()) AName = row->Name;
}

const std::string& TenderAttributeNameList() {
  static const std::string list = [] {
    std::string text = ".";
    for (std::string_view name : kTenderNames) text += common::UpperCase(name) + ".";
    return text;
  }();
  return list;
}

bool IsTenderAttributeName(std::string_view AName) {
  const std::string key = "." + common::UpperCase(common::Trim(AName)) + ".";
  return key.size() > 2 && TenderAttributeNameList().find(key) != std::string::npos;
}

}  // namespace tarvex::dataaccess
