// CredUIPromptForCredentialsA: asks for a password in a small dialog of its
// own and holds the answer in memory (credentials/), pending until the
// program says whether the login worked.
#include "ui/credential_prompt.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "api/win32_credui.h"
#include "credentials/credential_store.h"
#include "text/code_page.h"
#include "ui/ansi_text.h"
#include "ui/automation_hooks.h"
#include "ui/qt_runtime.h"
#include "ui/ui_window.h"

namespace varnel::posix::ui {
namespace {

namespace names = credential_prompt;
using credentials::Secret;

// Upper bound for both field limits below, so that a huge caller buffer still asks QLineEdit for
// no more than 32767 characters.
constexpr ULONG kLongestField = 32767;  // a line edit's own limit

// One answer to the prompt, whether it came from the dialog, the automation hook or the credential
// store; the user name is copied out as it is, while the password is turned back into the window
// code page on the way out.
struct PromptResult {
  Secret password;  // UTF-8
  // The state of the "Ricorda" box; a known password returned without asking always has false
  // here.
  bool save = false;
  std::string user;  // window code page
};

// The most characters each field takes: what fits the caller's buffers.
struct FieldLimits {
  // Buffer size minus one for the NUL, capped at kLongestField: a 64-byte user buffer gives 63.
  int user;
  int password;
};

// Builds and runs a modal dialog from the call's fields and returns the typed password, the box
// state and the possibly edited user, or nothing when the user cancels. Every widget is parented
// through the layout to the stack dialog and goes with it on return. The object names are the ones
// automation looks the widgets up by.
std::optional<PromptResult> ShowPrompt(const CredentialPromptCall& call, FieldLimits limits) {
  EnsureQtApplication();
  QDialog dialog(OwnerTopLevel(call.owner));
  dialog.setObjectName(names::kDialog);
  dialog.setWindowTitle(AnsiToQString(call.caption));
  auto* layout = new QVBoxLayout(&dialog);
  // The dialog takes exactly the size its layout asks for and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* message = new QLabel(AnsiToQString(call.message));
  message->setObjectName(names::kMessage);
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  // One line for a sentence with an address in it; a longer text wraps.
  const QFontMetrics metrics = message->fontMetrics();
  // A short message gets its own width plus one pixel, so it stays on one line; a longer one is
  // held to 80 average characters and wraps. For example, with 7-pixel characters a 300-pixel text
  // gets 301 and a 900-pixel text gets 560.
  message->setMinimumWidth(
      std::min(metrics.horizontalAdvance(message->text()) + 1, metrics.averageCharWidth() * 80));
  layout->addWidget(message);
  // Set when the caller passed CREDUI_FLAGS_INCORRECT_PASSWORD or ERROR_LOGON_FAILURE.
  if (call.passwordRefused) {
    auto* refused = new QLabel(QString::fromUtf8("La radio non ha accettato la password: riprova."));
    refused->setObjectName(names::kRefused);
    layout->addWidget(refused);
  }

  auto* fields = new QFormLayout;
  auto* user = new QLineEdit(AnsiToQString(call.user));
  user->setObjectName(names::kUser);
  // The name can be edited unless the caller asked to keep it (CREDUI_FLAGS_KEEP_USERNAME).
  user->setReadOnly(!call.userEditable);
  user->setMaxLength(limits.user);
  fields->addRow(QString::fromUtf8("Utente:"), user);
  auto* password = new QLineEdit;
  password->setObjectName(names::kPassword);
  password->setEchoMode(QLineEdit::Password);
  password->setMaxLength(limits.password);
  fields->addRow(QString::fromUtf8("Password:"), password);
  layout->addLayout(fields);

  auto* remember = new QCheckBox(QString::fromUtf8("Ricorda"));
  remember->setObjectName(names::kRemember);
  remember->setEnabled(call.saveBoxEnabled);
  // A disabled box is also unchecked, so isChecked() below cannot ask for saving when no keyring
  // is there.
  remember->setChecked(call.saveBoxEnabled && call.saveChecked);
  remember->setVisible(call.saveBoxShown);
  layout->addWidget(remember);
  // The note shows only while the box itself is visible but disabled, which is the no-keyring
  // case.
  if (call.saveBoxShown && !call.saveBoxEnabled) {
    auto* note =
        new QLabel(QString::fromUtf8("Nessun portachiavi disponibile: la password vale fino alla chiusura."));
    note->setObjectName(names::kNote);
    note->setWordWrap(true);
    layout->addWidget(note);
  }

  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QString::fromUtf8("OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QString::fromUtf8("Annulla"), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);

  (call.userEditable && call.user.empty() ? user : password)->setFocus();
  NotifyCredentialPromptShown();
  const bool accepted = dialog.exec() == QDialog::Accepted;
  std::optional<PromptResult> result;
  if (accepted) {
    QByteArray typed = password->text().toUtf8();
    result = PromptResult{Secret(std::string_view(typed.constData(), typed.size())), remember->isChecked(),
                          QStringToAnsi(user->text())};
    // The temporary UTF-8 copy is wiped once the Secret holds the password.
    SecureZeroMemory(typed.data(), typed.size());
  }
  // The field is emptied on both accept and cancel, before the dialog and its widgets are
  // destroyed.
  password->clear();
  return result;
}

// Writes text and its NUL into a caller's buffer; false when it does not fit.
bool CopyOut(std::string_view text, PSTR buffer, ULONG size) {
  if (text.size() >= size) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

// The password in the window's code page, as the A call hands it back.
bool CopyPasswordOut(const Secret& password, PSTR buffer, ULONG size) {
  // The converted copy is wiped whether or not it fit.
  std::string windowText = text::WindowCodePageFromUtf8(password.Reveal());
  const bool fits = CopyOut(windowText, buffer, size);
  SecureZeroMemory(windowText.data(), windowText.size());
  return fits;
}

}  // namespace
}  // namespace varnel::posix::ui

using namespace varnel::posix;
using namespace varnel::posix::ui;

// Validates the arguments, then works out the user to show. It takes the password from the store,
// from the automation hook or from the dialog, in that order of preference. It copies the answer
// out and hands the password to the store as pending. Unless the caller will confirm later, the
// answer is confirmed at once.
DWORD CredUIPromptForCredentialsA(PCREDUI_INFOA info, PCSTR targetName, PVOID reserved, DWORD authError,
                                  PSTR userName, ULONG userNameSize, PSTR password, ULONG passwordSize,
                                  BOOL* save, DWORD flags) {
  // Rejected: a wrong cbSize, a null or empty target, a non-null reserved pointer, a null or
  // zero-sized buffer, or the save-box flag without a save pointer.
  if ((info != nullptr && info->cbSize != sizeof(CREDUI_INFOA)) || targetName == nullptr ||
      *targetName == '\0' || reserved != nullptr || userName == nullptr || userNameSize == 0 ||
      password == nullptr || passwordSize == 0 ||
      ((flags & CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX) != 0 && save == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::string windowTarget = targetName;
  // The store is keyed by the UTF-8 target; the window code page form is kept for the message text
  // and for UserNamedIn.
  const std::string target = varnel::text::Utf8FromWindowCodePage(windowTarget);
  // The caller's name when its buffer already holds one, otherwise whatever
  // credentials::UserNamedIn derives from the target.
  const std::string shownUser =
      *userName != '\0' ? std::string(userName) : credentials::UserNamedIn(windowTarget);
  // Checked before anything is asked, so the user is never prompted for a name that could not be
  // returned: an 8-character name with a size of 8 fails here.
  if (shownUser.size() >= userNameSize) return ERROR_INSUFFICIENT_BUFFER;
  const bool refused = (flags & CREDUI_FLAGS_INCORRECT_PASSWORD) != 0 || authError == ERROR_LOGON_FAILURE;

  std::optional<PromptResult> answer;
  // A stored password is reused only when the UI is not forced and this call is not a retry after
  // a refused password; such an answer never asks to save.
  if ((flags & CREDUI_FLAGS_ALWAYS_SHOW_UI) == 0 && !refused) {
    // A password known already is handed back without asking.
    if (std::optional<credentials::Secret> known = credentials::FindPassword(target))
      answer = PromptResult{std::move(*known), false, shownUser};
  }
  if (!answer) {
    const bool persist = (flags & CREDUI_FLAGS_DO_NOT_PERSIST) == 0;
    // The box is hidden only when the caller both forbids persisting and does not ask for the box.
    const bool saveBoxShown = persist || (flags & CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX) != 0;
    // A missing caption or message gets an Italian default, and the message names the target. The
    // box is enabled only when a keyring is available.
    const CredentialPromptCall call{
        info != nullptr ? info->hwndParent : nullptr,
        info != nullptr && info->pszCaptionText != nullptr ? info->pszCaptionText : "Password richiesta",
        info != nullptr && info->pszMessageText != nullptr
            ? info->pszMessageText
            : "Immettere la password per " + windowTarget + ".",
        windowTarget,
        shownUser,
        (flags & CREDUI_FLAGS_KEEP_USERNAME) == 0,
        saveBoxShown,
        saveBoxShown && credentials::KeyringAvailable(),
        save != nullptr && *save != FALSE,
        refused};
    // When the automation hook answers, the dialog is skipped; an empty inner answer counts as a
    // cancel. The user name always stays call.user on this path.
    if (auto handled = AnswerCredentialPrompt(call)) {
      if (!*handled) return ERROR_CANCELLED;
      answer = PromptResult{std::move((*handled)->password), (*handled)->save, call.user};
    } else {
      // Limits leave room for the NUL; the dialog counts characters, so the later copy can still
      // fail.
      answer = ShowPrompt(call, {static_cast<int>(std::min<ULONG>(userNameSize - 1, kLongestField)),
                                 static_cast<int>(std::min<ULONG>(passwordSize - 1, kLongestField))});
      if (!answer) return ERROR_CANCELLED;
    }
  }

  // The copy-out can still fail, for example for a stored password longer than the buffer. The
  // whole password buffer is then zeroed, so no part of the secret is left in it.
  if (!CopyOut(answer->user, userName, userNameSize) ||
      !CopyPasswordOut(answer->password, password, passwordSize)) {
    SecureZeroMemory(password, passwordSize);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // *save reports the box even under DO_NOT_PERSIST, but only `remember` decides whether the store
  // keeps it.
  if (save != nullptr) *save = answer->save ? TRUE : FALSE;
  const bool remember = answer->save && (flags & CREDUI_FLAGS_DO_NOT_PERSIST) == 0;
  // The secret moves into the store only after both copies succeeded; it waits there for
  // ConfirmPending.
  credentials::HoldPending(target, std::move(answer->password), remember);
  if ((flags & CREDUI_FLAGS_EXPECT_CONFIRMATION) != 0) return NO_ERROR;
  // Without a confirmation to wait for, the answer is kept at once.
  const DWORD kept = credentials::ConfirmPending(target, true);
  // Of the results ConfirmPending can give, only ERROR_NO_SUCH_LOGON_SESSION is passed on; any
  // other is reported as success.
  return kept == ERROR_NO_SUCH_LOGON_SESSION ? kept : NO_ERROR;
}
