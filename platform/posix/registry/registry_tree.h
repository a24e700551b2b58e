// The registry's keys and values in memory: one tree per hive.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/win32_base.h"

namespace varnel::posix {

// Windows' limits. They also keep every name writable to the text file and
// every path walk bounded.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxKeyDepth = 512;

// Key and value names compare without regard to ASCII letter case, as Windows does.
bool NamesEqual(std::string_view left, std::string_view right);
// The name in capitals, the form names are looked up by.
std::string FoldedName(std::string_view name);

// A key name: 1 to 255 characters, no backslash, no control character.
bool IsValidKeyName(std::string_view name);
// A value name: up to 16383 characters (empty is the default value), no control character.
bool IsValidValueName(std::string_view name);

// Splits "A\B\C" into its key names. A single trailing backslash is allowed;
// an empty or invalid name, or a path deeper than kMaxKeyDepth, gives nullopt.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

struct RegistryValue {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;

  bool operator==(const RegistryValue&) const = default;
};

class RegistryKey {
 public:
  explicit RegistryKey(std::string name = {}) : name_(std::move(name)) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  const std::string& Name() const { return name_; }

  // Only test fixtures of the machine view set this: opening the key then fails
  // with ERROR_ACCESS_DENIED, as a key with a restrictive ACL does on Windows.
  bool AccessDenied() const { return accessDenied_; }
  void SetAccessDenied(bool denied) { accessDenied_ = denied; }

  // Subkeys, kept sorted by name without regard to case (the order in which
  // they are enumerated). SubKeyAt walks to the index; ForEachSubKey visits all.
  std::size_t SubKeyCount() const { return subKeys_.size(); }
  const RegistryKey& SubKeyAt(std::size_t index) const { return *std::next(subKeys_.begin(), index)->second; }
  template <class Visit>
  void ForEachSubKey(Visit&& visit) const {
    for (const auto& [folded, key] : subKeys_) visit(*key);
  }
  const RegistryKey* FindSubKey(std::string_view name) const;
  RegistryKey* FindSubKey(std::string_view name);
  // The subkey of that name, created when missing (keeping the case given at creation).
  RegistryKey& SubKeyOrCreate(std::string_view name);

  // Values, in the order they were first set.
  const std::vector<RegistryValue>& Values() const { return values_; }
  const RegistryValue* FindValue(std::string_view name) const;
  // Replaces the data and type of an existing value (keeping its name's case) or adds one.
  void SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);

  // Same names, flags, values and subkeys, compared exactly.
  bool operator==(const RegistryKey& other) const;

 private:
  std::string name_;
  bool accessDenied_ = false;
  std::map<std::string, std::unique_ptr<RegistryKey>> subKeys_;  // by folded name
  std::vector<RegistryValue> values_;
  std::unordered_map<std::string, std::size_t> valueIndex_;  // folded name -> index in values_
};

// The key at `path` below `root`, or null.
const RegistryKey* FindKey(const RegistryKey& root, const std::vector<std::string>& path);
RegistryKey* FindKey(RegistryKey& root, const std::vector<std::string>& path);

}  // namespace varnel::posix
