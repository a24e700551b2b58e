#include "app/radio_password.h"

#include "framework/core/string.h"

namespace {

// What the credential prompt files the password under: the radio's address,
// so that a COM number pinned to another radio never hands it on.
CString CredentialTarget(int portNumber) {
  CString name;
  name.Format("COM%d", portNumber);
  char target[512] = {};
  if (::QueryDosDeviceA(name, target, sizeof target) == 0) return name;
  return target;
}

}  // namespace

bool NeedsRadioPassword(DWORD openError) {
  return openError == ERROR_NOT_AUTHENTICATED || openError == ERROR_LOGON_FAILURE;
}

bool AskForRadioPassword(int portNumber, DWORD openError, HWND owner) {
  const CString target = CredentialTarget(portNumber);
  CString message;
  message.Format("Password della radio %s (porta %d)", static_cast<LPCSTR>(target), portNumber);
  const CString windowMessage = WindowText(message.GetString());
  CREDUI_INFOA info{};
  info.cbSize = sizeof info;
  info.hwndParent = owner;
  info.pszMessageText = windowMessage;
  info.pszCaptionText = "Varnel";
  char user[128] = {};
  char password[128] = {};
  BOOL save = FALSE;
  const DWORD flags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION |
                      CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX | CREDUI_FLAGS_KEEP_USERNAME |
                      CREDUI_FLAGS_ALWAYS_SHOW_UI |
                      (openError == ERROR_LOGON_FAILURE ? CREDUI_FLAGS_INCORRECT_PASSWORD : 0);
  const DWORD answer = ::CredUIPromptForCredentialsA(&info, target, nullptr, openError, user, sizeof user,
                                                     password, sizeof password, &save, flags);
  // The prompt keeps the password for the port; this copy goes at once.
  ::SecureZeroMemory(password, sizeof password);
  return answer == NO_ERROR;
}

void SettleRadioPassword(int portNumber, bool opened, DWORD openError) {
  if (opened || openError == ERROR_LOGON_FAILURE)
    ::CredUIConfirmCredentialsA(CredentialTarget(portNumber), opened ? TRUE : FALSE);
}
