/*
 * Routes the free ShowMessage, ConfirmYesNo, ChooseFolder and ConfirmYesNoCancel to whichever
 * IMessageBox SetMessageBox last installed, or to a file-local logging box while none is
 * installed. The logging box writes each text to the log and answers every question with No,
 * Cancel or a cancelled folder choice. The scripted box takes its answers from queues filled
 * beforehand and records each text it sees, all under one mutex, so texts from several threads
 * keep a single order. The base class gives Cancel defaults for the folder and three-way
 * questions, so a box must override only the two pure methods.
 */
#include "common/message_box.h"

#include <atomic>

#include "common/logging.h"

namespace tarvex::common {

namespace {

TLoggingMessageBox gLoggingBox;
// Atomic so that an install on one thread and a lookup on another do not race; nothing here
// deletes the box it points to.
std::atomic<IMessageBox*> gMessageBox{nullptr};

// Looked up on every call and never cached, so a box swapped in by SetMessageBox answers from the
// next question on; a null pointer, at start or after SetMessageBox(nullptr), means the logging
// box.
IMessageBox& Current() {
  IMessageBox* box = gMessageBox.load();
  return box ? *box : gLoggingBox;
}

}  // namespace

// Default for a box with no folder picker: Cancel, with chosen left as it was.
bool IMessageBox::ChooseFolder(const std::string& /*startFolder*/, std::string& /*chosen*/) {
  return false;
}

TAnswer IMessageBox::ConfirmYesNoCancel(const std::string& /*text*/) {
  return TAnswer::Cancel;
}

void TLoggingMessageBox::ShowMessage(const std::string& text) {
  LogMsg(0, text, kLogInfo, "ShowMessage");
}

bool TLoggingMessageBox::ConfirmYesNo(const std::string& text) {
  LogMsg(0, text + " - answered No: no one to ask", kLogInfo, "ConfirmYesNo");
  return false;
}

bool TLoggingMessageBox::ChooseFolder(const std::string& startFolder, std::string& /*chosen*/) {
  LogMsg(0, "Folder choice at " + startFolder + " - cancelled: no one to ask", kLogInfo, "ChooseFolder");
  return false;
}

TAnswer TLoggingMessageBox::ConfirmYesNoCancel(const std::string& text) {
  LogMsg(0, text + " - answered Cancel: no one to ask", kLogInfo, "ConfirmYesNoCancel");
  return TAnswer::Cancel;
}

void TScriptedMessageBox::AddFolderAnswer(std::optional<std::string> folder) {
  std::lock_guard lock(FLock);
  FFolderAnswers.push_back(std::move(folder));
}

bool TScriptedMessageBox::ChooseFolder(const std::string& startFolder, std::string& chosen) {
  std::lock_guard lock(FLock);
  FFolderRequests.push_back(startFolder);
  if (FFolderAnswers.empty()) return false;
  // Answers are used front first, and a std::nullopt entry means Cancel but still uses up its
  // place; the start folder was already recorded above, even when the queue is empty.
  std::optional<std::string> answer = std::move(FFolderAnswers.front());
  FFolderAnswers.pop_front();
  if (!answer) return false;
  chosen = *answer;
  return true;
}

std::vector<std::string> TScriptedMessageBox::FolderRequests() const {
  std::lock_guard lock(FLock);
  return FFolderRequests;
}

void TScriptedMessageBox::AddAnswer(bool yes) {
  AddAnswer(yes ? TAnswer::Yes : TAnswer::No);
}

void TScriptedMessageBox::AddAnswer(TAnswer answer) {
  std::lock_guard lock(FLock);
  FAnswers.push_back(answer);
}

void TScriptedMessageBox::ShowMessage(const std::string& text) {
  std::lock_guard lock(FLock);
  FMessages.push_back(text);
}

bool TScriptedMessageBox::ConfirmYesNo(const std::string& text) {
  std::lock_guard lock(FLock);
  FQuestions.push_back(text);
  if (FAnswers.empty()) return false;
  // Only Yes gives true, so a queued Cancel or No answers No: with Yes then Cancel queued, the
  // first question gives true and the second false.
  const TAnswer answer = FAnswers.front();
  FAnswers.pop_front();
  return answer == TAnswer::Yes;
}

TAnswer TScriptedMessageBox::ConfirmYesNoCancel(const std::string& text) {
  std::lock_guard lock(FLock);
  FQuestions.push_back(text);
  if (FAnswers.empty()) return TAnswer::Cancel;
  const TAnswer answer = FAnswers.front();
  FAnswers.pop_front();
  return answer;
}

std::vector<std::string> TScriptedMessageBox::Messages() const {
  std::lock_guard lock(FLock);
  return FMessages;
}

std::vector<std::string> TScriptedMessageBox::Questions() const {
  std::lock_guard lock(FLock);
  return FQuestions;
}

IMessageBox* SetMessageBox(IMessageBox* box) {
  // Returns the previous pointer, which may be nullptr (the logging box); TMessageBoxScope puts
  // that pointer back when it ends.
  return gMessageBox.exchange(box);
}

void ShowMessage(const std::string& text) {
  Current().ShowMessage(text);
}

bool ConfirmYesNo(const std::string& text) {
  return Current().ConfirmYesNo(text);
}

bool ChooseFolder(const std::string& startFolder, std::string& chosen) {
  return Current().ChooseFolder(startFolder, chosen);
}

TAnswer ConfirmYesNoCancel(const std::string& text) {
  return Current().ConfirmYesNoCancel(text);
}

}  // namespace tarvex::common
