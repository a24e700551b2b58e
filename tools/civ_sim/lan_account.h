// The one account of the simulator's LAN mode: the user name and password a
// client must log in with, as a network radio holds them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::civsim {

// The protocol's user name and password fields hold 16 bytes; clients encode
// only printable ASCII, so nothing else could ever be matched.
inline constexpr std::size_t kMaxCredentialLength = 16;

// Why `text` cannot be a user name or password ("is empty", ...); nothing
// when it can. The text itself is never part of the answer.
std::optional<std::string> CredentialProblem(std::string_view text);

struct PasswordFromFile {
  std::optional<std::string> password;  // absent on error
  std::string error;                    // why, without the password
};

// The password in a password file's contents: its first line, without the
// line end (LF or CR LF).
PasswordFromFile PasswordFromFileText(std::string_view contents);

}  // namespace varnel::civsim
