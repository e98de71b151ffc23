#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::common {

// The answer to a question that can also be put off.
enum class TAnswer { Yes, No, Cancel };

// Where the system's message boxes and Yes/No questions go. The windowed program installs one that
// shows modal dialogs; the headless program logs them; tests script the answers.
class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  // True only when the user answers Yes.
  virtual bool ConfirmYesNo(const std::string& text) = 0;
  // Asks for an existing folder, starting at startFolder; true with the chosen folder in chosen
  // on OK, false (chosen unchanged) on Cancel. A box with no one to ask answers Cancel.
  virtual bool ChooseFolder(const std::string& startFolder, std::string& chosen);
  // Asks with the buttons Yes, No and Cancel. A box with no one to ask answers Cancel: nothing is
  // done or thrown away.
  virtual TAnswer ConfirmYesNoCancel(const std::string& text);
};

// Logs every text. Nobody is there to answer, so every question is answered No: nothing is deleted
// without a person saying so.
class TLoggingMessageBox : public IMessageBox {
 public:
  void ShowMessage(const std::string& text) override;
  bool ConfirmYesNo(const std::string& text) override;
  bool ChooseFolder(const std::string& startFolder, std::string& chosen) override;
  TAnswer ConfirmYesNoCancel(const std::string& text) override;
};

// Answers questions from a list given in advance (No, or Cancel where it can be, once the list is
// used up) and keeps every text it was shown or asked, in order.
class TScriptedMessageBox : public IMessageBox {
 public:
  void AddAnswer(bool yes);
  // A Cancel answers a Yes/No question No.
  void AddAnswer(TAnswer answer);
  // The next folder choice: a folder for OK, std::nullopt for Cancel (Cancel once the list is used up).
  void AddFolderAnswer(std::optional<std::string> folder);
  void ShowMessage(const std::string& text) override;
  bool ConfirmYesNo(const std::string& text) override;
  bool ChooseFolder(const std::string& startFolder, std::string& chosen) override;
  TAnswer ConfirmYesNoCancel(const std::string& text) override;
  std::vector<std::string> Messages() const;
  std::vector<std::string> Questions() const;
  // The start folders of the folder choices asked, in order.
  std::vector<std::string> FolderRequests() const;

 private:
  mutable std::mutex FLock;
  std::deque<TAnswer> FAnswers;
  std::deque<std::optional<std::string>> FFolderAnswers;
  std::vector<std::string> FMessages;
  std::vector<std::string> FQuestions;
  std::vector<std::string> FFolderRequests;
};

// Installs the process's message box and returns the one it replaces; nullptr goes back to the
// logging one. The caller keeps ownership and puts the previous one back before freeing its own.
IMessageBox* SetMessageBox(IMessageBox* box);

// Installs a message box for the life of a scope.
class TMessageBoxScope {
 public:
  explicit TMessageBoxScope(IMessageBox& box) : FPrevious(SetMessageBox(&box)) {}
  ~TMessageBoxScope() { SetMessageBox(FPrevious); }
  TMessageBoxScope(const TMessageBoxScope&) = delete;
  TMessageBoxScope& operator=(const TMessageBoxScope&) = delete;

 private:
  IMessageBox* FPrevious;
};

// Through the installed message box.
void ShowMessage(const std::string& text);
bool ConfirmYesNo(const std::string& text);
bool ChooseFolder(const std::string& startFolder, std::string& chosen);
TAnswer ConfirmYesNoCancel(const std::string& text);

}  // namespace tarvex::common
