// Where the passwords of network radios are kept: in this process's memory
// (the one the user just gave, pending until the login it was for has been
// tried; then the session's), and in the desktop's keyring when the user
// asked for that. Never in a file of ours, never in a trace. Targets are the
// ports' addresses ("icom://user@host:port"), in UTF-8 like every text kept
// inside; passwords are UTF-8 too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/win32_base.h"
#include "credentials/secret.h"

namespace varnel::posix::credentials {

// The password for `target`: the pending one, else the session's, else the
// keyring's. Callable from any thread; it waits for the keyring at most
// kKeyringPatience (credentials/keyring.h).
std::optional<Secret> FindPassword(const std::string& target);

// Whether a keyring answers, so that a password can be remembered; waits at
// most kKeyringPatience.
bool KeyringAvailable();

// The user named in a target "scheme://user@host...", or "" when it names none.
std::string UserNamedIn(std::string_view target);

// The user's answer for `target`, held until ConfirmPending; `remember`:
// written to the keyring then. Replaces one held before.
void HoldPending(const std::string& target, Secret password, bool remember);

// CredUIConfirmCredentialsA: `confirm` makes the pending password the
// session's (and writes it to the keyring when it is to be remembered);
// otherwise the pending and the session's passwords are forgotten. NO_ERROR;
// ERROR_NOT_FOUND when nothing was pending; ERROR_NO_SUCH_LOGON_SESSION when
// the keyring was not written (the password is the session's all the same).
DWORD ConfirmPending(const std::string& target, bool confirm);

// Forgets every password held in memory, as a new process starts: for tests.
void ForgetSessionPasswords();

}  // namespace varnel::posix::credentials
