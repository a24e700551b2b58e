// The registry's text form: REGEDIT4, the format regedit exports, so a user
// can read and edit the profile by hand.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Ostrel\Varnel\Setup]
//   "Porta"="COM3"
//   "Bit"=dword:00000008
//   "Blob"=hex:01,02,03
//   "Other"=hex(7):41,00,00
//
// Strings escape only backslash and double quote; long hex lists continue on
// the next line after a trailing backslash; ';' starts a comment line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "registry/registry_tree.h"

namespace varnel::posix {

// Test fixtures mark a key that cannot be opened with this line right after
// its header. Ordinary files treat it as the comment it looks like.
inline constexpr std::string_view kAccessDeniedMarker = "; varnel-fixture: access-denied";

struct RegistryTextOptions {
  bool acceptAccessMarkers = false;
};

struct RegistryParseResult {
  std::unique_ptr<RegistryKey> root;  // null when the text could not be parsed
  int errorLine = 0;                  // 1-based
  std::string error;
};

// Parses a whole file whose key paths all start with `hiveName`
// ("HKEY_CURRENT_USER"). Any line that is not understood fails the whole
// parse, so nothing is silently dropped. Text without any line is an empty hive.
RegistryParseResult ParseRegistryText(std::string_view text, std::string_view hiveName,
                                      const RegistryTextOptions& options = {});

// Writes every key (empty ones included) and value so that parsing the text
// gives back an equal tree.
std::string FormatRegistryText(const RegistryKey& root, std::string_view hiveName);

}  // namespace varnel::posix
