/*
 * Holds one registry hive in memory and checks the names and paths that enter it. Subkeys sit in a
 * map keyed by their upper-cased name, so lookup ignores case and iteration comes out sorted.
 * Values sit in a vector in insertion order, with a hash index from folded name to position. Each
 * node keeps its name in the case it was first given.
 */
#include "registry/registry_tree.h"

#include <algorithm>
#include <utility>

namespace varnel::posix {
namespace {

// Folds only ASCII letters; bytes outside a to z are compared exactly.
char FoldCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

bool IsControlCharacter(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool NamesEqual(std::string_view left, std::string_view right) {
  return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(),
                                                   [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& ch : folded) ch = FoldCase(ch);
  return folded;
}

bool IsValidKeyName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxKeyNameLength &&
         std::none_of(name.begin(), name.end(), [](char ch) { return ch == '\\' || IsControlCharacter(ch); });
}

bool IsValidValueName(std::string_view name) {
  return name.size() <= kMaxValueNameLength && std::none_of(name.begin(), name.end(), IsControlCharacter);
}

// An empty path gives no names, which FindKey treats as the root itself. "A\B\" gives A and B,
// while "A\\B" fails on the empty name between the two backslashes. A 512th name is accepted and a
// 513th fails.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  if (path.back() == '\\') path.remove_suffix(1);
  while (true) {
    const std::size_t end = path.find('\\');
    const std::string_view name = path.substr(0, end);
    if (!IsValidKeyName(name) || names.size() == kMaxKeyDepth) return std::nullopt;
    names.emplace_back(name);
    if (end == std::string_view::npos) return names;
    path.remove_prefix(end + 1);
  }
}

const RegistryKey* RegistryKey::FindSubKey(std::string_view name) const {
  auto it = subKeys_.find(FoldedName(name));
  return it == subKeys_.end() ? nullptr : it->second.get();
}

RegistryKey* RegistryKey::FindSubKey(std::string_view name) {
  return const_cast<RegistryKey*>(std::as_const(*this).FindSubKey(name));
}

// Creating "Ports" and later asking for "PORTS" returns the same key, still named "Ports".
RegistryKey& RegistryKey::SubKeyOrCreate(std::string_view name) {
  auto [it, added] = subKeys_.try_emplace(FoldedName(name));
  if (added) it->second = std::make_unique<RegistryKey>(std::string(name));
  return *it->second;
}

const RegistryValue* RegistryKey::FindValue(std::string_view name) const {
  auto it = valueIndex_.find(FoldedName(name));
  return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

void RegistryKey::SetValue(std::string_view name, DWORD type, std::vector<BYTE> data) {
  // The current size is the index the new value will take when it is pushed.
  auto [it, added] = valueIndex_.try_emplace(FoldedName(name), values_.size());
  if (added) {
    values_.push_back(RegistryValue{std::string(name), type, std::move(data)});
  } else {
    values_[it->second].type = type;
    values_[it->second].data = std::move(data);
  }
}

// Names are compared exactly, case included, and values in order. Subkeys are compared in
// folded-name order.
bool RegistryKey::operator==(const RegistryKey& other) const {
  return name_ == other.name_ && accessDenied_ == other.accessDenied_ && values_ == other.values_ &&
         std::equal(subKeys_.begin(), subKeys_.end(), other.subKeys_.begin(), other.subKeys_.end(),
                    [](const auto& left, const auto& right) { return *left.second == *right.second; });
}

// An empty path returns root. The walk stops at the first missing name.
const RegistryKey* FindKey(const RegistryKey& root, const std::vector<std::string>& path) {
  const RegistryKey* key = &root;
  for (const std::string& name : path) {
    key = key->FindSubKey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

RegistryKey* FindKey(RegistryKey& root, const std::vector<std::string>& path) {
  return const_cast<RegistryKey*>(FindKey(std::as_const(root), path));
}

}  // namespace varnel::posix
