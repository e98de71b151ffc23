// The start-up's failure report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/message_box.h"
#include "server/initialize.h"
#include "server/key_settings.h"

namespace tarvex::server {
namespace {

TEST(InitializeTest, AFailureNamesItsStepAndIsRaisedAgain) {
  common::TScriptedMessageBox box;
  common::TMessageBoxScope scope(box);
  const TKeySettings saved = KeySettings();
  TKeySettings keys = saved;
  // The user-data cipher of step 2 cannot be made without a key.
  keys.UserDataKey = "";
  SetKeySettings(keys);
  EXPECT_ANY_THROW(Initialize(TIniSettings{"/nonexistent", "user", "password"}));
  SetKeySettings(saved);

  const std::vector<std::string> messages = box.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].find(" in TfrmTarvexV8Main.Initialize(2): "), messages[0].find(' ')) << messages[0];
  EXPECT_EQ(RdaDBPool(), nullptr);
}

}  // namespace
}  // namespace tarvex::server
