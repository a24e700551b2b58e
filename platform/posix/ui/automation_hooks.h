// Where tests drive the window system as a user would (tests/support/ui):
// handlers that answer message boxes, file and credential prompts instead of
// showing them, and ones called once a modal dialog or the credential prompt
// is shown. The window system only calls them; the
// automation that sets them is not part of it. No Qt in this header.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/win32_user.h"
#include "credentials/secret.h"

namespace varnel::posix::ui {

struct MessageBoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;  // MB_ flags as given
};

// While set, MessageBoxA shows nothing: it records the call through the
// handler and returns the button id the handler gives. Null shows real boxes.
void SetMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler);

struct SaveFileDialogCall {
  HWND owner;
  std::string title;
  std::string proposedName;
};

// While set, GetSaveFileNameA shows nothing: the handler gives the chosen
// path, or no path for a cancelled dialog. Null shows the real dialog.
void SetSaveFileDialogHandler(std::function<std::optional<std::string>(const SaveFileDialogCall&)> handler);

// The handler's answer to a save dialog (outer: whether a handler is set).
std::optional<std::optional<std::string>> AnswerSaveFileDialog(const SaveFileDialogCall& call);

// Called inside each modal dialog's run, once the dialog is shown and its
// loop is serving events, with the dialog's handle. Null removes it.
void SetModalDialogHandler(std::function<void(HWND dialog)> handler);

// What CredUIPromptForCredentialsA shows: texts in the window's code page, as
// the call gave them or as the prompt fills them in.
struct CredentialPromptCall {
  HWND owner;
  std::string caption;
  std::string message;
  std::string target;
  std::string user;      // the user name shown
  bool userEditable;     // false with CREDUI_FLAGS_KEEP_USERNAME
  bool saveBoxShown;     // "Ricorda"
  bool saveBoxEnabled;   // a keyring answers
  bool saveChecked;      // its first state
  bool passwordRefused;  // the line saying that the radio did not accept the password
};

struct CredentialPromptAnswer {
  credentials::Secret password;  // UTF-8, as typed
  bool save = false;             // "Ricorda" ticked
};

// While set, CredUIPromptForCredentialsA shows nothing: the handler answers
// for the user, or gives nothing for "Annulla". Null shows the real prompt.
void SetCredentialPromptHandler(
    std::function<std::optional<CredentialPromptAnswer>(const CredentialPromptCall&)> handler);

// The handler's answer to a credential prompt (outer: whether a handler is set).
std::optional<std::optional<CredentialPromptAnswer>> AnswerCredentialPrompt(const CredentialPromptCall& call);

// Called inside the real credential prompt's run, once it is shown and its
// loop is serving events. Null removes it.
void SetCredentialPromptShownHandler(std::function<void()> handler);

// Runs the credential prompt's handler (queued into the prompt's loop).
void NotifyCredentialPromptShown();

// The handler's answer to a message box, when a handler is set.
std::optional<int> AnswerMessageBox(const MessageBoxCall& call);

// Runs the modal dialog handler (queued into the dialog's loop).
void NotifyModalDialogShown(HWND dialog);

}  // namespace varnel::posix::ui
