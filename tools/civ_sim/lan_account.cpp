/*
 * Checks user names and passwords against the LAN protocol's limits of 1 to 16 printable ASCII
 * bytes, and takes a password from a file's text. A problem is reported without ever repeating the
 * text itself.
 */
#include "civ_sim/lan_account.h"

#include <algorithm>

namespace varnel::civsim {

std::optional<std::string> CredentialProblem(std::string_view text) {
  if (text.empty()) return "is empty";
  if (text.size() > kMaxCredentialLength) {
    return "is longer than " + std::to_string(kMaxCredentialLength) + " bytes";
  }
  if (!std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; })) {
    return "holds a character that is not printable ASCII";
  }
  return std::nullopt;
}

PasswordFromFile PasswordFromFileText(std::string_view contents) {
  std::string_view line = contents.substr(0, contents.find('\n'));
  // Only a line cut at an LF loses a trailing CR. A file holding just "x" then CR, with no LF,
  // keeps the CR, and the printable check then fails it.
  if (line.size() < contents.size() && line.ends_with('\r')) line.remove_suffix(1);
  if (const auto problem = CredentialProblem(line))
    return {std::nullopt, "its first line (the password) " + *problem};
  return {std::string(line), {}};
}

}  // namespace varnel::civsim
