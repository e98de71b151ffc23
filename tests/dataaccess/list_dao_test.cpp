/*
 * Tests the list layer of the item dataset opened over no document, so every insert, edit, delete
 * and move works on its in-memory row table only. Each test drives the list through its public
 * calls and checks the stored rows, the position, the state and the events that FLog collects.
 * ListRewindTest adds the mark tests: rows are marked, changed by posts, deletes, clears and
 * in-place writes told beforehand, then put back by RewindLines or UndoLinesTo, or kept by
 * SettleLines. The last test builds a list with no wrapper at all.
 */
#include "dataaccess/list_dao.h"

#include "layers_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarvex::dataaccess::testing {
namespace {

using common::Variant;
using E = TDAOEventType;

// A list over no document: every operation works on memory only.
class ListDAOTest : public LayersFixture {
 protected:
  // The list is made over a null document, and its handler is set before Open so that every later
  // event reaches FLog.
  void SetUp() override {
    LayersFixture::SetUp();
    FList = NewItems(nullptr);
    FList->SetEventHandler(FLog.Handler());
    ASSERT_TRUE(FList->Open());
  }
  // The list goes before its connection.
  void TearDown() override {
    FList.reset();
    LayersFixture::TearDown();
  }

  // Each description becomes its own posted row, appended at the end; the events of these posts
  // are dropped so that a test's log starts empty after it.
  void AddRows(std::initializer_list<const char*> ADescriptions) {
    for (const char* d : ADescriptions) {
      ASSERT_TRUE(FList->Insert());
      ASSERT_TRUE(FList->SetColumnValue("Desc1", Variant(d)));
      ASSERT_TRUE(FList->Post(false));
    }
    FLog.Take();
  }

  // Desc reads the stored row straight from the row table by index, ignoring the position and any
  // pending edit, while CurrentDesc reads through the object and gives "<no row>" when
  // GetColumnValue fails, as it does when no row is current.
  std::string Desc(int32_t ARow) { return FList->RowTable()->Rows().Items(ARow)->Values(kDesc1).TextValue(); }
  std::string CurrentDesc() {
    Variant v;
    return FList->GetColumnValue("Desc1", v) ? v.TextValue() : "<no row>";
  }

  std::unique_ptr<TTestItems> FList;
  TEventLog FLog;
};

TEST_F(ListDAOTest, PostAppendsOrReplacesAndFiresItsEvents) {
  ASSERT_TRUE(FList->Insert());
  // An insert not yet posted stands on no row.
  EXPECT_EQ(FList->CurrentPos(), -1);
  FList->SetColumnValue("Desc1", Variant("first"));
  ASSERT_TRUE(FList->Post(false));
  EXPECT_EQ(FLog.Take(), (std::vector<E>{E::etBeforeAdd, E::etAfterAdd}));
  AddRows({"second"});
  // The row posted last is current: two rows, so position 1.
  EXPECT_EQ(FList->CurrentPos(), 1);
  EXPECT_EQ(FList->RowTable()->Rows().Count(), 2);
  EXPECT_EQ(FList->GetState(), TDataObjectStates({TDataObjectState::dosActive}));

  ASSERT_TRUE(FList->First());
  ASSERT_TRUE(FList->Edit());
  FList->SetColumnValue("Desc1", Variant("first, changed"));
  ASSERT_TRUE(FList->Post(false));
  // First fires etOnScroll, and the posted edit replaces row 0 in place, so the count stays 2.
  EXPECT_EQ(FLog.Take(), (std::vector<E>{E::etOnScroll, E::etBeforeModify, E::etAfterModify}));
  EXPECT_EQ(FList->RowTable()->Rows().Count(), 2);
  EXPECT_EQ(Desc(0), "first, changed");
  EXPECT_EQ(CurrentDesc(), "first, changed");

  ASSERT_TRUE(FList->Delete());
  EXPECT_EQ(FLog.Take(), (std::vector<E>{E::etBeforeRemove, E::etAfterRemove}));
}

// SetColumnValue needs no Insert or Edit: at position -1 it begins an insert, on a row it begins
// an edit.
TEST_F(ListDAOTest, SettingAValueStartsAnInsertOrAnEdit) {
  // Position -1: a new row.
  ASSERT_TRUE(FList->SetColumnValue("Desc1", Variant("new")));
  EXPECT_TRUE(FList->GetState().Contains(TDataObjectState::dosInsert));
  // A move posts the pending row first.
  FList->First();
  // First posts the pending insert before it scrolls, hence the add events ahead of etOnScroll.
  EXPECT_EQ(FLog.Take(), (std::vector<E>{E::etBeforeAdd, E::etAfterAdd, E::etOnScroll}));
  ASSERT_EQ(FList->RowTable()->Rows().Count(), 1);
  // Standing on a row: an edit of it.
  ASSERT_TRUE(FList->SetColumnValue("Desc1", Variant("edited")));
  EXPECT_TRUE(FList->GetState().Contains(TDataObjectState::dosEdit));
  // The edited value stays out of the stored row until Post.
  EXPECT_EQ(Desc(0), "new");
  ASSERT_TRUE(FList->Post(false));
  EXPECT_EQ(Desc(0), "edited");
  EXPECT_EQ(FList->RowTable()->Rows().Count(), 1);
}

// Each move is tried in turn; each pass posts one edit and appends one row, so the two rows of
// AddRows end as four.
TEST_F(ListDAOTest, SeekAndCurrentPosPostThePendingRecordFirst) {
  AddRows({"a", "b"});
  const struct {
    const char* Name;
    std::function<void(TTestItems&)> Move;
  } moves[] = {
      {"Seek", [](TTestItems& AList) { AList.Seek(0); }},
      {"CurrentPos", [](TTestItems& AList) { AList.SetCurrentPos(0); }},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.Name);
    // An edit of row 1.
    FList->SetCurrentPos(1);
    ASSERT_TRUE(FList->SetColumnValue("Desc1", Variant(std::string("edited by ") + move.Name)));
    FLog.Take();
    move.Move(*FList);
    EXPECT_EQ(Desc(1), std::string("edited by ") + move.Name);
    const std::vector<E> events = FLog.Take();
    ASSERT_FALSE(events.empty());
    // Only the first event is checked: the post of the edit comes before whatever the move fires.
    EXPECT_EQ(events.front(), E::etBeforeModify);
    // An insert.
    ASSERT_TRUE(FList->Insert());
    ASSERT_TRUE(FList->SetColumnValue("Desc1", Variant(std::string("added by ") + move.Name)));
    move.Move(*FList);
    // The inserted row is appended at the end, wherever the list stood when Insert was called.
    EXPECT_EQ(Desc(FList->RowTable()->Rows().Count() - 1), std::string("added by ") + move.Name);
    EXPECT_FALSE(FList->RowIsBeingEdited());
    // Nothing pending: a Post stores nothing and tells of nothing.
    FLog.Take();
    const int32_t rows = FList->RowTable()->Rows().Count();
    // The move left nothing pending, so this Post must leave both the log and the count as they
    // were.
    FList->Post(false);
    EXPECT_EQ(FLog.Take(), std::vector<E>{});
    EXPECT_EQ(FList->RowTable()->Rows().Count(), rows);
  }
  EXPECT_EQ(FList->RowTable()->Rows().Count(), 4);
}

TEST_F(ListDAOTest, CancelAfterEditLeavesTheListAsItWas) {
  AddRows({"a", "b"});
  ASSERT_TRUE(FList->First());
  ASSERT_TRUE(FList->Edit());
  FList->SetColumnValue("Desc1", Variant("changed"));
  EXPECT_TRUE(FList->Cancel());
  // Cancel drops the edit: the object's value and the stored row both still read "a".
  EXPECT_EQ(CurrentDesc(), "a");
  EXPECT_EQ(Desc(0), "a");
  EXPECT_EQ(FList->RowTable()->Rows().Count(), 2);
  EXPECT_FALSE(FList->GetState().Contains(TDataObjectState::dosEdit));
}

// On an empty list First fails with no row, yet Last returns true and leaves the list at Eof.
TEST_F(ListDAOTest, NavigationAndItsBounds) {
  EXPECT_FALSE(FList->First());
  EXPECT_EQ(FList->Row(), nullptr);
  EXPECT_TRUE(FList->Last());
  EXPECT_TRUE(FList->Eof());

  AddRows({"a", "b", "c"});
  ASSERT_TRUE(FList->First());
  EXPECT_TRUE(FList->Bof());
  EXPECT_FALSE(FList->Prior());
  EXPECT_TRUE(FList->Next());
  EXPECT_EQ(CurrentDesc(), "b");
  EXPECT_TRUE(FList->Last());
  EXPECT_EQ(CurrentDesc(), "c");
  // Next from the last row succeeds onto Eof, where there is no row; a second Next fails, and
  // Prior comes back to "c".
  EXPECT_TRUE(FList->Next());
  EXPECT_TRUE(FList->Eof());
  EXPECT_EQ(FList->Row(), nullptr);
  EXPECT_FALSE(FList->Next());
  EXPECT_TRUE(FList->Prior());
  EXPECT_EQ(CurrentDesc(), "c");

  // The column name matches in any case; a value found nowhere leaves the list at Eof.
  EXPECT_TRUE(FList->Locate("desc1", Variant("b")));
  EXPECT_EQ(FList->CurrentPos(), 1);
  EXPECT_FALSE(FList->Locate("desc1", Variant("zz")));
  EXPECT_TRUE(FList->Eof());
  // "Local Only" holds Null in every row, so only a Null search finds a row, and an unknown column
  // fails.
  EXPECT_FALSE(FList->Locate("Local Only", Variant("x")));
  EXPECT_TRUE(FList->Locate("Local Only", Variant::Null()));  // every row holds Null
  EXPECT_FALSE(FList->Locate("No Such Column", Variant("a")));
}

TEST_F(ListDAOTest, CurrentPosClamps) {
  AddRows({"a", "b", "c"});
  const struct {
    int32_t Set, Expected;
    const char* Current;
  } cases[] = {{10, 2, "c"}, {1, 1, "b"}, {-5, -1, "<no row>"}, {-1, -1, "<no row>"}, {0, 0, "a"}};
  for (const auto& c : cases) {
    FList->SetCurrentPos(c.Set);
    EXPECT_EQ(FList->CurrentPos(), c.Expected) << c.Set;
    EXPECT_EQ(CurrentDesc(), c.Current) << c.Set;
  }
  // Seek returns false here even though it moves to row 1 and fires etOnScroll; a negative Seek
  // raises EListError.
  EXPECT_FALSE(FList->Seek(1));
  EXPECT_EQ(FLog.Take(), (std::vector<E>{E::etOnScroll}));
  EXPECT_EQ(CurrentDesc(), "b");
  EXPECT_THROW(FList->Seek(-1), EListError);
}

TEST_F(ListDAOTest, DeleteLeavesThePositionOnTheFollowingRow) {
  AddRows({"a", "b", "c"});
  FList->SetCurrentPos(1);
  // Deleting a middle row keeps the index, which now names the following row "c", but Row() stays
  // null until a position is set again.
  ASSERT_TRUE(FList->Delete());
  EXPECT_EQ(FList->CurrentPos(), 1);
  EXPECT_EQ(FList->Row(), nullptr);
  EXPECT_EQ(Desc(1), "c");
  FList->SetCurrentPos(1);
  ASSERT_TRUE(FList->Delete());  // the last row: one back
  EXPECT_EQ(FList->CurrentPos(), 0);
  EXPECT_EQ(FList->RowTable()->Rows().Count(), 1);
  EXPECT_TRUE(FList->Last());
  EXPECT_EQ(CurrentDesc(), "a");
  // Deleting the only row leaves position -1; Delete then fails with no row, and fails again after
  // Close.
  ASSERT_TRUE(FList->Delete());
  EXPECT_EQ(FList->CurrentPos(), -1);
  EXPECT_FALSE(FList->Delete());
  ASSERT_TRUE(FList->Close());
  EXPECT_FALSE(FList->Delete());
}

TEST_F(ListDAOTest, ClearEmptiesTheList) {
  AddRows({"a", "b"});
  FList->First();
  // Clear returns false in this setup yet still empties the rows and leaves no current row.
  EXPECT_FALSE(FList->Clear());
  EXPECT_EQ(FList->RowTable()->Rows().Count(), 0);
  EXPECT_EQ(FList->CurrentPos(), -1);
  EXPECT_EQ(FList->Row(), nullptr);
}

// ---- Putting the rows back as they stood at a mark ----

class ListRewindTest : public ListDAOTest {
 protected:
  std::vector<std::string> Descs() {
    std::vector<std::string> descs;
    for (int32_t i = 0; i < FList->RowTable()->Rows().Count(); ++i) descs.push_back(Desc(i));
    return descs;
  }
  // Seek can return false after it has moved (see CurrentPosClamps), so the position is checked as
  // well.
  bool MoveTo(int32_t APos) { return FList->Seek(APos) || FList->CurrentPos() == APos; }
  bool Change(int32_t APos, const char* ADesc) {
    // The && chain stops at the first step that fails, so false means some step failed and later
    // steps did not run.
    return MoveTo(APos) && FList->Edit() && FList->SetColumnValue("Desc1", Variant(ADesc)) && FList->Post(false);
  }
  bool Add(const char* ADesc) {
    return FList->Insert() && FList->SetColumnValue("Desc1", Variant(ADesc)) && FList->Post(false);
  }
  // As the promotions engine and the invoice discount change rows: in place, told before.
  void InPlace(int32_t APos, const char* ADesc, bool AEveryLine) {
    // The object is told before the value is written straight into the row table, with no Edit or
    // Post; NoteEveryLine covers all rows, NoteLineChange only APos.
    if (AEveryLine)
      FList->NoteEveryLine();
    else
      FList->NoteLineChange(APos);
    FList->RowTable()->Rows().Items(APos)->Values(kDesc1) = Variant(ADesc);
  }
};

TEST_F(ListRewindTest, EveryKindOfChangeSinceTheMarkIsUndone) {
  struct TCase {
    const char* Name;
    std::function<void()> Make;
  };
  const TCase cases[] = {
      {"rows added", [&] { ASSERT_TRUE(Add("d")); ASSERT_TRUE(Add("e")); }},
      {"rows changed, one twice", [&] { ASSERT_TRUE(Change(1, "B")); ASSERT_TRUE(Change(1, "BB")); ASSERT_TRUE(Change(0, "A")); }},
      {"rows deleted", [&] { ASSERT_TRUE(MoveTo(1)); ASSERT_TRUE(FList->Delete()); ASSERT_TRUE(MoveTo(1)); ASSERT_TRUE(FList->Delete()); }},
      {"every row cleared, then one added", [&] { FList->First(); FList->Clear(); ASSERT_TRUE(Add("z")); }},
      {"a row changed in place", [&] { InPlace(2, "C", false); }},
      {"every row changed in place, then a row added and one deleted",
       [&] {
         // Both in-place writes are told with NoteEveryLine, then a posted insert and a delete
         // follow.
         InPlace(0, "A", true);
         InPlace(1, "B", true);
         ASSERT_TRUE(Add("d"));
         ASSERT_TRUE(MoveTo(0));
         ASSERT_TRUE(FList->Delete());
       }},
      {"all of them mixed",
       [&] {
         // Traced: a,b,c plus d; row 3 becomes D; row 0 deleted gives b,c,D; in place B,c,D; e
         // added; row 1 becomes C, ending B,C,D,e.
         ASSERT_TRUE(Add("d"));
         ASSERT_TRUE(Change(3, "D"));
         ASSERT_TRUE(MoveTo(0));
         ASSERT_TRUE(FList->Delete());
         InPlace(0, "B", false);
         ASSERT_TRUE(Add("e"));
         ASSERT_TRUE(Change(1, "C"));
       }},
      // Begun and never posted: it never was a row.
      {"a row being added", [&] { ASSERT_TRUE(FList->Insert()); FList->SetColumnValue("Desc1", Variant("x")); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // ClearCache must leave the list empty, or AddRows would stack a second a, b, c on the rows of
    // the case before.
    FList->ClearCache();
    AddRows({"a", "b", "c"});
    FList->MarkLines();
    c.Make();
    ASSERT_TRUE(FList->LinesRewindable());
    ASSERT_TRUE(FList->RewindLines());
    EXPECT_EQ(Descs(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(FList->RowIsBeingEdited());
    // After a rewind the list stands on the last row, 2, with no edit pending.
    EXPECT_EQ(FList->CurrentPos(), 2);
    EXPECT_EQ(CurrentDesc(), "c");
    // The mark stands: changed again, the rows go back to it again.
    ASSERT_TRUE(Change(0, "again"));
    ASSERT_TRUE(FList->RewindLines());
    EXPECT_EQ(Descs(), (std::vector<std::string>{"a", "b", "c"}));
  }
}

TEST_F(ListRewindTest, RowsReplacedSinceTheMarkAreNotRewound) {
  AddRows({"a", "b"});
  FList->MarkLines();
  ASSERT_TRUE(Add("c"));
  // Dropping the line changes after the mark leaves nothing to rewind, so the added "c" stays.
  FList->LoseLineChanges();
  EXPECT_FALSE(FList->LinesRewindable());
  EXPECT_FALSE(FList->RewindLines());
  EXPECT_EQ(Descs(), (std::vector<std::string>{"a", "b", "c"}));
  // A new mark is a point to return to again.
  FList->MarkLines();
  ASSERT_TRUE(Add("d"));
  ASSERT_TRUE(FList->RewindLines());
  EXPECT_EQ(Descs(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ListRewindTest, ASavepointPutsTheRowsBackWithOrWithoutAMark) {
  for (bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "after a mark" : "without a mark");
    FList->ClearCache();
    AddRows({"a", "b"});
    if (marked) {
      FList->MarkLines();
      ASSERT_TRUE(Add("c"));
    } else {
      // Without a mark, LoseLineChanges leaves nothing earlier to rewind.
      FList->LoseLineChanges();
      ASSERT_TRUE(Add("c"));
    }
    // Undone: the rows as the point found them, the mark's changes before it kept.
    TLineChanges::TSavepoint point = FList->LineSavepoint();
    InPlace(0, "A", true);
    ASSERT_TRUE(Add("d"));
    // Undoing to the savepoint removes "A" and "d", and keeps "c", which was added before it.
    ASSERT_TRUE(FList->UndoLinesTo(point));
    EXPECT_EQ(Descs(), (std::vector<std::string>{"a", "b", "c"}));
    // Settled: what the point saw stays, and a rewind still reaches the mark.
    point = FList->LineSavepoint();
    InPlace(1, "B", true);
    ASSERT_TRUE(Add("e"));
    // Settling keeps "B" and "e", which were made after the point.
    FList->SettleLines(point);
    EXPECT_EQ(Descs(), (std::vector<std::string>{"a", "B", "c", "e"}));
    // With a mark the rewind reaches the rows as marked, a and b; without one it returns false and
    // every row stays.
    EXPECT_EQ(FList->RewindLines(), marked);
    EXPECT_EQ(Descs(), marked ? (std::vector<std::string>{"a", "b"}) : (std::vector<std::string>{"a", "B", "c", "e"}));
  }
}

TEST_F(ListDAOTest, ColumnPropertiesComeFromTheAttributes) {
  Variant value("unchanged");
  // Property 5 returns true and leaves the value untouched; property 20 gives a Boolean.
  EXPECT_TRUE(FList->GetColumnProperty("Desc1", 5, value));
  EXPECT_EQ(value, Variant("unchanged"));
  EXPECT_TRUE(FList->GetColumnProperty("Desc1", 20, value));
  EXPECT_TRUE(value.IsBoolean());
  // An unknown column and an unknown property ID each fail with their own error code and message.
  EXPECT_FALSE(FList->GetColumnProperty("No Such Column", 1, value));
  EXPECT_EQ(FList->LastErrorCode(), 41);
  EXPECT_EQ(FList->LastErrorMessage(), "Invalid attribute name");
  EXPECT_FALSE(FList->GetColumnProperty("Desc1", 39, value));
  EXPECT_EQ(FList->LastErrorCode(), 72);
  EXPECT_EQ(FList->LastErrorMessage(), "Invalid attribute property ID");
}

TEST(ListDAOWithoutConnection, InsertRaises) {
  // The list has neither a document nor a wrapper.
  auto list = CreateDAO<TTestItems>(nullptr, 101, nullptr, nullptr);
  try {
    // Insert must throw EV8DAOException; if nothing is thrown, FAIL ends the test.
    list->Insert();
    FAIL() << "no error";
  } catch (const EV8DAOException& e) {
    EXPECT_EQ(e.Message(), "Adapter is NIL in TTarvexV8ListDAO.Insert");
  }
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
