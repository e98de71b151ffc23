#include "common/message_box.h"

#include <gtest/gtest.h>

using namespace tarvex::common;

TEST(MessageBox, ScriptedAnswersAndTextsGoThroughTheInstalledBox) {
  TScriptedMessageBox box;
  box.AddAnswer(true);
  box.AddAnswer(false);
  {
    TMessageBoxScope scope(box);
    EXPECT_TRUE(ConfirmYesNo("Delete user \"anna\"?"));
    EXPECT_FALSE(ConfirmYesNo("Delete end-point \"1:2\"?"));
    EXPECT_FALSE(ConfirmYesNo("asked once the script is used up"));
    ShowMessage("Message sent");
  }
  EXPECT_EQ(box.Questions(), (std::vector<std::string>{"Delete user \"anna\"?", "Delete end-point \"1:2\"?",
                                                       "asked once the script is used up"}));
  EXPECT_EQ(box.Messages(), std::vector<std::string>{"Message sent"});

  // Out of scope the headless box is back: it shows nothing and never says Yes.
  ConfirmYesNo("not recorded");
  EXPECT_EQ(box.Questions().size(), 3u);
  EXPECT_FALSE(ConfirmYesNo("Delete user \"bert\"?"));
}

TEST(MessageBox, FolderChoicesAreScriptedAndCancelWhenNoOneAnswers) {
  TScriptedMessageBox box;
  box.AddFolderAnswer("/srv/ecm/in");
  box.AddFolderAnswer(std::nullopt);
  std::string chosen = "/start";
  {
    TMessageBoxScope scope(box);
    EXPECT_TRUE(ChooseFolder("/start", chosen));
    EXPECT_EQ(chosen, "/srv/ecm/in");
    EXPECT_FALSE(ChooseFolder("/srv/ecm/in", chosen));
    EXPECT_FALSE(ChooseFolder("/used/up", chosen));
  }
  EXPECT_EQ(chosen, "/srv/ecm/in");
  EXPECT_EQ(box.FolderRequests(), (std::vector<std::string>{"/start", "/srv/ecm/in", "/used/up"}));

  // The headless box cancels: nothing is chosen without a person.
  EXPECT_FALSE(ChooseFolder("/start", chosen));
  EXPECT_EQ(chosen, "/srv/ecm/in");
}

TEST(MessageBox, ThreeWayQuestionsAreScriptedAndCancelWhenNoOneAnswers) {
  TScriptedMessageBox box;
  box.AddAnswer(TAnswer::No);
  box.AddAnswer(true);
  box.AddAnswer(TAnswer::Cancel);
  box.AddAnswer(TAnswer::Cancel);
  {
    TMessageBoxScope scope(box);
    EXPECT_EQ(ConfirmYesNoCancel("Save?"), TAnswer::No);
    EXPECT_EQ(ConfirmYesNoCancel("Save?"), TAnswer::Yes);
    EXPECT_EQ(ConfirmYesNoCancel("Save?"), TAnswer::Cancel);
    // A Cancel given to a Yes/No question is a No.
    EXPECT_FALSE(ConfirmYesNo("Delete?"));
    EXPECT_EQ(ConfirmYesNoCancel("used up"), TAnswer::Cancel);
  }
  EXPECT_EQ(box.Questions().size(), 5u);
  // The headless box puts it off: nothing is saved or thrown away without a person.
  EXPECT_EQ(ConfirmYesNoCancel("Save?"), TAnswer::Cancel);
}
