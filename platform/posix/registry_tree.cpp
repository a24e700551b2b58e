/*
 * Case-insensitive naming rules and lookups for an in-memory registry tree. Names are equal when
 * they match after folding only ASCII a–z to capitals. Each key keeps its subkeys sorted in that
 * same folded order, so LowerBound can binary-search them. Paths split at backslashes into checked
 * names, and FindKey walks them one level at a time from a root; values are kept in insertion
 * order and searched linearly.
 */
#include "registry_tree.h"

#include <algorithm>
#include <utility>

namespace varnel::posix {
namespace {

// Only ASCII letters fold; bytes 0x80 and above compare as they are, so two accented letters that
// differ only in case stay different names.
char FoldCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

bool IsControlCharacter(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

// Lengths are compared first, so std::equal never reads past the shorter name.
bool NamesEqual(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

// Bytes are compared unsigned, so bytes above 0x7F sort after all ASCII; names NamesEqual calls
// equal are never less than each other, which LowerBound needs.
bool NameLess(std::string_view left, std::string_view right) {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return static_cast<unsigned char>(FoldCase(a)) < static_cast<unsigned char>(FoldCase(b));
  });
}

// A backslash is refused because it separates path levels.
bool IsValidKeyName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxKeyNameLength &&
         std::none_of(name.begin(), name.end(), [](char ch) { return ch == '\\' || IsControlCharacter(ch); });
}

// Unlike a key name, a value name may be empty.
bool IsValidValueName(std::string_view name) {
  return name.size() <= kMaxValueNameLength && std::none_of(name.begin(), name.end(), IsControlCharacter);
}

// An empty path gives no names, which FindKey takes as the root itself; one trailing backslash is
// dropped, so "A\B\" gives {"A","B"}, while a leading or doubled backslash makes an empty name and
// the whole path fails.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  if (path.back() == '\\') path.remove_suffix(1);
  while (true) {
    const std::size_t end = path.find('\\');
    const std::string_view name = path.substr(0, end);
    // The depth test comes before the append, so a path of kMaxKeyDepth names passes and one more
    // fails.
    if (!IsValidKeyName(name) || names.size() == kMaxKeyDepth) return std::nullopt;
    names.emplace_back(name);
    if (end == std::string_view::npos) return names;
    path.remove_prefix(end + 1);
  }
}

// Valid only while subKeys_ stays sorted by NameLess, which SubKeyOrCreate keeps by inserting at
// this position.
std::vector<std::unique_ptr<RegistryKey>>::const_iterator RegistryKey::LowerBound(std::string_view name) const {
  return std::lower_bound(subKeys_.begin(), subKeys_.end(), name,
                          [](const std::unique_ptr<RegistryKey>& key, std::string_view wanted) {
                            return NameLess(key->Name(), wanted);
                          });
}

const RegistryKey* RegistryKey::FindSubKey(std::string_view name) const {
  auto it = LowerBound(name);
  return (it != subKeys_.end() && NamesEqual((*it)->Name(), name)) ? it->get() : nullptr;
}

RegistryKey* RegistryKey::FindSubKey(std::string_view name) {
  return const_cast<RegistryKey*>(std::as_const(*this).FindSubKey(name));
}

RegistryKey& RegistryKey::SubKeyOrCreate(std::string_view name) {
  auto it = LowerBound(name);
  if (it != subKeys_.end() && NamesEqual((*it)->Name(), name)) return **it;
  // A name differing only in case finds the existing key, which keeps its first spelling.
  return **subKeys_.insert(it, std::make_unique<RegistryKey>(std::string(name)));
}

const RegistryValue* RegistryKey::FindValue(std::string_view name) const {
  auto it = std::find_if(values_.begin(), values_.end(),
                         [name](const RegistryValue& value) { return NamesEqual(value.name, name); });
  return it == values_.end() ? nullptr : &*it;
}

// As with keys, a match in any case keeps the stored name's spelling; only type and data are
// replaced.
void RegistryKey::SetValue(std::string_view name, DWORD type, std::vector<BYTE> data) {
  auto it = std::find_if(values_.begin(), values_.end(),
                         [name](const RegistryValue& value) { return NamesEqual(value.name, name); });
  if (it == values_.end()) {
    values_.push_back(RegistryValue{std::string(name), type, std::move(data)});
  } else {
    it->type = type;
    it->data = std::move(data);
  }
}

// Names here compare exactly, case included, and subkeys pairwise in their sorted order.
bool RegistryKey::operator==(const RegistryKey& other) const {
  return name_ == other.name_ && accessDenied_ == other.accessDenied_ && values_ == other.values_ &&
         std::equal(subKeys_.begin(), subKeys_.end(), other.subKeys_.begin(), other.subKeys_.end(),
                    [](const auto& left, const auto& right) { return *left == *right; });
}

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
