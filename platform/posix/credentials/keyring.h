// The desktop's keyring: the Secret Service on the session bus, through
// libsecret, with a schema of our own ("org.ostrel.Varnel.Password", one
// attribute "target"). Every request runs on one thread of the keyring's own,
// so that no caller waits longer than kKeyringPatience for a service that
// hangs; once one has hung, the next requests fail at once until it ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "credentials/secret.h"

namespace varnel::posix::credentials {

constexpr std::chrono::seconds kKeyringPatience{5};

struct KeyringReply {
  bool answered = false;           // the service answered (a lookup that found nothing included)
  std::optional<Secret> password;  // what a lookup found
  std::string failure;             // why it did not answer, in UTF-8; never holds the password
};

// Whether a Secret Service answers on the session bus.
KeyringReply AskKeyringAnswers();
// The password kept for `target` (UTF-8).
KeyringReply LookUpInKeyring(const std::string& target);
// Keeps `password` for `target` in the default collection, replacing an
// older one; answered is false when it was not written.
KeyringReply StoreInKeyring(const std::string& target, const Secret& password);

}  // namespace varnel::posix::credentials
