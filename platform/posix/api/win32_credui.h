// Asking the user for a password and keeping it: the part of CREDUI that the
// layers above use, for generic credentials (a network radio's login). On
// Linux the prompt is drawn by platform/posix/ui/ and a remembered password
// lives in the desktop's keyring (the Secret Service), never in a file.
#pragma once

#include "win32_base.h"
#include "win32_message.h"  // HWND
#include "win32_user.h"     // HBITMAP

// C linkage, as Windows declares its API.
extern "C" {

struct CREDUI_INFOA {
  DWORD cbSize;  // sizeof(CREDUI_INFOA)
  HWND hwndParent;
  PCSTR pszMessageText;  // null: a sentence naming the target
  PCSTR pszCaptionText;  // null: a title naming the target
  HBITMAP hbmBanner;     // not shown
};
using PCREDUI_INFOA = CREDUI_INFOA*;

// The prompt says that the password given last was refused (as does an
// authError of ERROR_LOGON_FAILURE).
constexpr DWORD CREDUI_FLAGS_INCORRECT_PASSWORD = 0x1;
// Never written to the keyring; with SHOW_SAVE_CHECK_BOX the box's state is
// only handed back in *save.
constexpr DWORD CREDUI_FLAGS_DO_NOT_PERSIST = 0x2;
constexpr DWORD CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX = 0x40;
// Asks even when a password for the target is known; without it a known one
// is handed back at once.
constexpr DWORD CREDUI_FLAGS_ALWAYS_SHOW_UI = 0x80;
// The answer is held pending until CredUIConfirmCredentialsA; without it, it
// is confirmed at once.
constexpr DWORD CREDUI_FLAGS_EXPECT_CONFIRMATION = 0x20000;
constexpr DWORD CREDUI_FLAGS_GENERIC_CREDENTIALS = 0x40000;
// The user name is shown and cannot be changed.
constexpr DWORD CREDUI_FLAGS_KEEP_USERNAME = 0x100000;

// Shows the prompt: caption, message, the user name (from userName, or when
// that is empty from a target of the form "scheme://user@host..."), a
// password field that does not echo, the "Ricorda" box (its first state
// *save; disabled, with a note, where no keyring answers), "OK" and
// "Annulla". NO_ERROR with userName, password and *save filled in;
// ERROR_CANCELLED; ERROR_INVALID_PARAMETER; ERROR_INSUFFICIENT_BUFFER when
// the user name or the password does not fit its buffer (the field takes no
// more than passwordSize - 1 characters). Texts in the window's code page.
DWORD CredUIPromptForCredentialsA(PCREDUI_INFOA info, PCSTR targetName, PVOID reserved, DWORD authError,
                                  PSTR userName, ULONG userNameSize, PSTR password, ULONG passwordSize,
                                  BOOL* save, DWORD flags);

// Settles the password held pending for the target: TRUE keeps it for the
// rest of the session and, when "Ricorda" was ticked, writes it to the keyring
// (ERROR_NO_SUCH_LOGON_SESSION when that fails; it is kept in memory all the
// same); FALSE forgets it, and the session's for the target with it.
// NO_ERROR, or ERROR_NOT_FOUND when nothing was pending.
DWORD CredUIConfirmCredentialsA(PCSTR targetName, BOOL confirm);

}  // extern "C"
