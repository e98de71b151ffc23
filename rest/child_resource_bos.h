#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "rest/abstract_rest_bo.h"

// The resources whose records are children of a parent document: their
// scripts open the parent, position it by the request's parent filters and
// work on the child object that the parent hands out.
namespace tarvex::rest {

// A request filter that also filters the parent: looked up by its exact name,
// written against the parent under Column with the operator Op.
struct TParentFilter {
  const char* RequestName;
  const char* Column;
  int32_t Op;
};

struct TChildResource {
  int32_t ParentType;
  std::span<const char* const> ParentColumns;
  std::span<const TParentFilter> ParentFilters;
  // The parent is located by one of these request filters, the first present
  // (invoice children); when empty the parent's first record is taken.
  std::span<const char* const> LocateBy;
  // The request filters that identify the parent; a write needs one of them as EQ.
  std::span<const char* const> IdentifyBy;
  const char* Reference;
  // A change of a line (insert, update, delete) posts the parent, held.
  bool PostParent;
};

class TChildRESTBO : public TAbstractRESTBO {
 public:
  TChildRESTBO(int32_t ABOType, const TChildResource& AResource)
      : TAbstractRESTBO(ABOType), FResource(AResource) {}

  void AppendPrologue(std::string& ABuilder) override;
  void AppendEpilogue(std::string& ABuilder) override;
  bool AppendAfterPost(std::string& ABuilder, std::string_view AIndent) override;
  // Its parent document and how a request identifies it (the API description reads it).
  const TChildResource& Resource() const { return FResource; }

 protected:
  std::string WriteTargetProblem() const override;
  std::string InsertTargetProblem() const override;
  // A document's lines are chosen by their parent's filters and, one line, by
  // its record id; a list applies no filter of its own to them.
  std::string UnappliedFilterProblem() const override;
  bool RecordIDIsStoreNumber() const override { return false; }

 private:
  // Why no parent is identified by an EQ filter, or "" when one is.
  std::string ParentProblem() const;
  bool LocatesParent() const { return !FResource.LocateBy.empty(); }
  // The request filter the parent is located by, or nullptr.
  const char* LocatingFilter(size_t* AIndex = nullptr) const;
  // Whether the prologue tests that a parent was found (a locate or the EOF
  // test), besides the test of the open.
  bool OpensParentTest() const;

  const TChildResource& FResource;
};

#define TARVEX_REST_CHILD_RESOURCE(Class, IDColumn, Plural, Singular) \
  class Class : public TChildRESTBO {                                 \
   public:                                                            \
    explicit Class(int32_t ABOType);                                  \
    const char* ClassName() const override { return #Class; }         \
    std::string RecordIDColumn() const override { return IDColumn; }  \
    std::string PluralName() const override { return Plural; }        \
    std::string SingularName() const override { return Singular; }    \
  }

//                         class               record id         plural              singular
TARVEX_REST_CHILD_RESOURCE(TInvoiceItemsRESTBO, "Item_Pos", "InvoiceItems", "InvoiceItem");
TARVEX_REST_CHILD_RESOURCE(TTendersRESTBO, "TENDER_NO", "Tenders", "Tender");
TARVEX_REST_CHILD_RESOURCE(TSOItemsRESTBO, "Pos", "SalesOrderItems", "SalesOrderItem");
TARVEX_REST_CHILD_RESOURCE(TSODepositsRESTBO, "Invoice Number", "Deposits", "Deposit");
// No record-id column: every operation fails before a script is written.
TARVEX_REST_CHILD_RESOURCE(TSlipItemsRESTBO, "", "Undefineds", "Undefined");
TARVEX_REST_CHILD_RESOURCE(TPOItemsRESTBO, "", "POItems", "POItem");

#undef TARVEX_REST_CHILD_RESOURCE

}  // namespace tarvex::rest
