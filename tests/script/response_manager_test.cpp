/*
 * Tests a per-handle stack of event responses and a manager that keeps one such stack for each
 * processor object. Each entry carries a handle, a clicked button and a handled flag, and popping
 * a handle returns its most recently pushed entry. The manager removes a stack once it is emptied,
 * cleared or its processor is destroyed. The last test pushes and clears from eight threads at
 * once through the shared manager that ResponseManager() returns.
 */
#include "script/response_manager.h"

#include "script/script_language_common.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tarvex::script;

TEST(TResponseStack, PopsTheLatestEntryOfAHandle) {
  TResponseStack stack(nullptr);
  stack.Push({nullptr, 2, 1, true});
  stack.Push({nullptr, 5, 2, false});
  stack.Push({nullptr, 2, 3, false});
  // Entries are pushed in the order 2/1, 5/2, 2/3, so the newest entry for handle 2 is the one
  // with button 3; handle 9 was never pushed, so its Pop answers empty.
  auto entry = stack.Pop(2);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ButtonClicked, 3);
  EXPECT_FALSE(entry->Handled);
  EXPECT_FALSE(stack.Pop(9));
  // This drops handle 2's remaining entry, the one with button 1, and leaves only handle 5's
  // entry.
  stack.ClearHandle(2);
  EXPECT_EQ(stack.Count(), 1u);
  EXPECT_EQ(stack.Pop(5)->ButtonClicked, 2);
  EXPECT_TRUE(stack.Empty());
}

TEST(TResponseManager, KeepsOneStackPerProcessorUntilItIsEmptyOrCleared) {
  TResponseManager manager;
  TTarvexScriptLanguageCommon a, b;
  manager.Push(&a, 2, true, 1);
  manager.Push(&b, 2, false, 7);
  manager.Push(&a, 2, false, 4);
  EXPECT_EQ(manager.StackCount(), 2u);
  EXPECT_EQ(manager.Pop(&a, 2)->ButtonClicked, 4);
  EXPECT_EQ(manager.Pop(&a, 2)->ButtonClicked, 1);
  // A stack that became empty is gone.
  EXPECT_EQ(manager.StackCount(), 1u);
  EXPECT_FALSE(manager.Pop(&a, 2));
  manager.Clear(&b);
  EXPECT_EQ(manager.StackCount(), 0u);
}

TEST(TResponseManager, DestroyingAProcessorClearsItsStack) {
  const size_t before = ResponseManager().StackCount();
  {
    TTarvexScriptLanguageCommon p;
    ResponseManager().Push(&p, 4, true, 0);
    EXPECT_EQ(ResponseManager().StackCount(), before + 1);
  }
  EXPECT_EQ(ResponseManager().StackCount(), before);
}

// Each processor lives for one loop turn. Handle t+1 is cleared explicitly and handle t is left
// for the destructor, so the count of zero shows that destruction removes every stack under
// concurrent use.
TEST(TResponseManager, ProcessorsOnManyThreadsComeAndGo) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        TTarvexScriptLanguageCommon p;
        ResponseManager().Push(&p, t, i % 2 == 0, i);
        ResponseManager().Push(&p, t + 1, false, i);
        ResponseManager().ClearHandle(&p, t + 1);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ResponseManager().StackCount(), 0u);
}
