// The password of a radio on the network. The port asks for none of it
// itself: opening it fails with ERROR_NOT_AUTHENTICATED while no password is
// known, or ERROR_LOGON_FAILURE when the radio refused the one it was given;
// the user is then asked, and the port opened again. The system's credential
// prompt keeps what the user typed for this run, and in the desktop's keyring
// when "Ricorda" was checked, once the radio has accepted it.
#pragma once

#include "platform/win32.h"

// Whether the opening of a port failed for want of a password the user can give.
bool NeedsRadioPassword(DWORD openError);

// Asks for the password of the radio behind COM`portNumber` (`openError`
// says whether one was refused), over `owner`. False when the user cancelled.
bool AskForRadioPassword(int portNumber, DWORD openError, HWND owner);

// The opening after the question ended: the radio took the password (it is
// kept), refused it (it is forgotten), or was not reached (it waits for the
// next try, unconfirmed).
void SettleRadioPassword(int portNumber, bool opened, DWORD openError);
