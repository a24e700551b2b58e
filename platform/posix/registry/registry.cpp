// The registry calls. A key handle remembers its hive, its access rights and
// where it is: below HKEY_CURRENT_USER its path (the file may be changed by
// another program between calls), below HKEY_LOCAL_MACHINE the key itself in
// the snapshot that the walk started from.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/win32_registry.h"
#include "kernel/handle_table.h"
#include "kernel/thread_suspension.h"
#include "registry/open_key_counts.h"
#include "registry/registry_machine_view.h"
#include "registry/registry_user_store.h"

namespace varnel::posix {
namespace {

// Goes up in the RegistryKeyObject constructor and down in its destructor, so it counts live key
// objects in the handle table; HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE never create one and are
// never counted.
std::atomic<std::size_t> g_openKeys{0};
// Only ever raised by the constructor's compare-exchange loop. ResetPeakOpenRegistryKeyCount
// lowers it to the current open count.
std::atomic<std::size_t> g_peakOpenKeys{0};

// A local machine key is opened with ERROR_ACCESS_DENIED if `desired` has any of these bits, which
// keeps that hive read-only.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

enum class Hive { kCurrentUser, kLocalMachine };

struct KeyLocation {
  Hive hive = Hive::kCurrentUser;
  REGSAM access = 0;
  std::vector<std::string> path;                   // current user: the names below the hive root
  // Holding the snapshot here keeps machineKey, a raw pointer into it, valid for as long as any
  // handle opened from it exists.
  std::shared_ptr<const RegistryKey> machineRoot;  // local machine: the snapshot ...
  const RegistryKey* machineKey = nullptr;         // ... and the key in it
};

class RegistryKeyObject final : public KernelObject {
 public:
  explicit RegistryKeyObject(KeyLocation location) : location_(std::move(location)) {
    const std::size_t open = ++g_openKeys;
    std::size_t peak = g_peakOpenKeys.load();
    // compare_exchange_weak reloads `peak` when it fails, so the loop ends once the stored peak is
    // at least `open` or this thread stored it. For example, two threads reaching 3 and 4 at once
    // leave the peak at 4 whichever order they store in.
    while (open > peak && !g_peakOpenKeys.compare_exchange_weak(peak, open)) {
    }
  }
  ~RegistryKeyObject() override { --g_openKeys; }
  const KeyLocation& Location() const { return location_; }

 private:
  KeyLocation location_;
};

// The predefined keys make a fresh location on each call. HKEY_LOCAL_MACHINE takes a new snapshot
// every time, so each walk sees the ports as they were when it began. Any other handle must be a
// RegistryKeyObject, or nullopt is returned.
std::optional<KeyLocation> Locate(HKEY key) {
  if (key == HKEY_CURRENT_USER) return KeyLocation{Hive::kCurrentUser, KEY_ALL_ACCESS, {}, nullptr, nullptr};
  if (key == HKEY_LOCAL_MACHINE) {
    auto snapshot = MachineRegistrySnapshot();
    const RegistryKey* root = snapshot.get();
    return KeyLocation{Hive::kLocalMachine, KEY_READ, {}, std::move(snapshot), root};
  }
  auto object = LookupHandleAs<RegistryKeyObject>(reinterpret_cast<HANDLE>(key));
  if (!object) return std::nullopt;
  return object->Location();
}

HKEY InsertKey(KeyLocation location) {
  return reinterpret_cast<HKEY>(InsertHandle(std::make_shared<RegistryKeyObject>(std::move(location))));
}

// Every bit of `needed` must be present. For example, a handle opened with KEY_READ fails a
// KEY_SET_VALUE check.
bool HasAccess(const KeyLocation& location, REGSAM needed) { return (location.access & needed) == needed; }

// Runs `use` on the key as it is now.
template <class Use>
LSTATUS WithKey(const KeyLocation& location, Use&& use) {
  if (location.hive == Hive::kLocalMachine) return use(*location.machineKey);
  // Stays ERROR_KEY_DELETED when the path no longer exists in the user file, for instance after
  // another program removed the key.
  LSTATUS status = ERROR_KEY_DELETED;
  ReadUserRegistry([&](const RegistryKey& root) {
    if (const RegistryKey* key = FindKey(root, location.path)) status = use(*key);
  });
  return status;
}

// The key below the machine snapshot, as RegOpenKeyExA finds it.
LSTATUS FindMachineKey(const RegistryKey& from, const std::vector<std::string>& names,
                       const RegistryKey*& found) {
  const RegistryKey* key = FindKey(from, names);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  if (key->AccessDenied()) return ERROR_ACCESS_DENIED;
  found = key;
  return ERROR_SUCCESS;
}

std::vector<std::string> Joined(const std::vector<std::string>& path, const std::vector<std::string>& names) {
  std::vector<std::string> joined = path;
  joined.insert(joined.end(), names.begin(), names.end());
  return joined;
}

LSTATUS CopyName(const std::string& name, LPSTR buffer, LPDWORD length) {
  // Strictly greater, to leave room for the terminator. For "COM3" (4 characters), a *length of 4
  // becomes 4 with ERROR_MORE_DATA. A *length of 5 copies 5 bytes and becomes 4, which leaves the
  // terminator out.
  const bool fits = *length > name.size();
  const auto size = static_cast<DWORD>(name.size());
  *length = size;
  if (!fits) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), size + 1);
  return ERROR_SUCCESS;
}

LSTATUS OpenExisting(const KeyLocation& base, const std::vector<std::string>& names, REGSAM desired,
                     PHKEY result) {
  // The new handle carries only `desired` as its rights, not the base's. It shares the base's
  // snapshot.
  KeyLocation opened{base.hive, desired, {}, base.machineRoot, nullptr};
  if (base.hive == Hive::kLocalMachine) {
    if ((desired & kWriteRights) != 0) return ERROR_ACCESS_DENIED;
    const LSTATUS status = FindMachineKey(*base.machineKey, names, opened.machineKey);
    if (status != ERROR_SUCCESS) return status;
  } else {
    // Existence is checked only now; the handle keeps just the path. Later calls find the key
    // again through WithKey, which reports ERROR_KEY_DELETED if it has gone.
    opened.path = Joined(base.path, names);
    bool exists = false;
    ReadUserRegistry([&](const RegistryKey& root) { exists = FindKey(root, opened.path) != nullptr; });
    if (!exists) return ERROR_FILE_NOT_FOUND;
  }
  *result = InsertKey(std::move(opened));
  return ERROR_SUCCESS;
}

}  // namespace

std::size_t OpenRegistryKeyCount() { return g_openKeys.load(); }
std::size_t PeakOpenRegistryKeyCount() { return g_peakOpenKeys.load(); }
void ResetPeakOpenRegistryKeyCount() { g_peakOpenKeys.store(g_openKeys.load()); }

}  // namespace varnel::posix

using namespace varnel::posix;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
  const ScopedSuspendDeferral wholeCall;  // never blocks: a kernel call on Windows
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const auto base = Locate(key);
  if (!base) return ERROR_INVALID_HANDLE;
  // A null subKey is split as an empty string.
  const auto names = SplitKeyPath(subKey != nullptr ? subKey : "");
  if (!names) return ERROR_INVALID_PARAMETER;
  return OpenExisting(*base, *names, desired, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* /*security*/, PHKEY result,
                        LPDWORD disposition) {
  if (result == nullptr || subKey == nullptr || options != REG_OPTION_NON_VOLATILE)
    return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const auto base = Locate(key);
  if (!base) return ERROR_INVALID_HANDLE;
  const auto names = SplitKeyPath(subKey);
  // Counts the base's depth too. The base path is empty for the local machine root, and for
  // handles opened below it.
  if (!names || base->path.size() + names->size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;

  // An existing key is only opened; the file is written only when a key is new.
  const LSTATUS opened = OpenExisting(*base, *names, desired, result);
  // Local machine keys are never created. A missing one reports ERROR_ACCESS_DENIED. Other
  // failures, such as asking for write rights, pass through unchanged.
  if (opened == ERROR_SUCCESS || base->hive == Hive::kLocalMachine) {
    if (opened == ERROR_SUCCESS && disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    return opened == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : opened;
  }
  // Checked only after the open attempt, so an existing key opens even when the base lacks
  // KEY_CREATE_SUB_KEY.
  if (!HasAccess(*base, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;

  KeyLocation created{Hive::kCurrentUser, desired, Joined(base->path, *names), nullptr, nullptr};
  bool createdNew = false;
  // The parent is found again under the write lock, because the file may have changed since
  // OpenExisting. `changed` is set only if some name was missing. So a key that another program
  // created in between is reported as REG_OPENED_EXISTING_KEY.
  const LSTATUS status = ChangeUserRegistry([&](RegistryKey& root, bool& changed) -> DWORD {
    RegistryKey* parent = FindKey(root, base->path);
    if (parent == nullptr) return ERROR_KEY_DELETED;
    for (const std::string& name : *names) {
      if (parent->FindSubKey(name) == nullptr) changed = true;
      parent = &parent->SubKeyOrCreate(name);
    }
    createdNew = changed;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  if (disposition != nullptr) *disposition = createdNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = InsertKey(std::move(created));
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  const ScopedSuspendDeferral wholeCall;  // never blocks: a kernel call on Windows
  // The predefined keys are not in the handle table, so closing them succeeds and does nothing.
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  // The type check makes closing a handle of any other kind fail without closing it.
  if (!LookupHandleAs<RegistryKeyObject>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
  return CloseHandleEntry(reinterpret_cast<HANDLE>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classLength, PFILETIME lastWriteTime) {
  const ScopedSuspendDeferral wholeCall;  // never blocks: a kernel call on Windows
  if (name == nullptr || nameLength == nullptr || reserved != nullptr ||
      (keyClass != nullptr && classLength == nullptr))
    return ERROR_INVALID_PARAMETER;
  const auto location = Locate(key);
  if (!location) return ERROR_INVALID_HANDLE;
  if (!HasAccess(*location, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return WithKey(*location, [&](const RegistryKey& parent) -> LSTATUS {
    // An index past the last subkey ends the enumeration.
    if (index >= parent.SubKeyCount()) return ERROR_NO_MORE_ITEMS;
    const LSTATUS status = CopyName(parent.SubKeyAt(index).Name(), name, nameLength);
    if (status != ERROR_SUCCESS) return status;
    // Keys have no class here.
    if (keyClass != nullptr) {
      // A zero-length class buffer cannot hold even the terminator.
      if (*classLength == 0) return ERROR_MORE_DATA;
      keyClass[0] = '\0';
      *classLength = 0;
    }
    if (lastWriteTime != nullptr) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  const ScopedSuspendDeferral wholeCall;  // never blocks: a kernel call on Windows
  if (valueName == nullptr || valueNameLength == nullptr || reserved != nullptr ||
      (data != nullptr && dataSize == nullptr))
    return ERROR_INVALID_PARAMETER;
  const auto location = Locate(key);
  if (!location) return ERROR_INVALID_HANDLE;
  if (!HasAccess(*location, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return WithKey(*location, [&](const RegistryKey& parent) -> LSTATUS {
    if (index >= parent.Values().size()) return ERROR_NO_MORE_ITEMS;
    const RegistryValue& value = parent.Values()[index];
    const auto size = static_cast<DWORD>(value.data.size());
    // With null data only the size is asked for, so it always fits.
    const bool dataFits = data == nullptr || *dataSize >= size;
    if (type != nullptr) *type = value.type;
    // When the data does not fit, the name is not copied. Both lengths report what is needed, and
    // the name's length excludes the terminator.
    if (!dataFits) {
      *valueNameLength = static_cast<DWORD>(value.name.size());
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    const LSTATUS status = CopyName(value.name, valueName, valueNameLength);
    // Set whether or not the name fitted, so a caller retrying after ERROR_MORE_DATA from CopyName
    // also learns the data size.
    if (dataSize != nullptr) *dataSize = size;
    if (status == ERROR_SUCCESS && data != nullptr) std::copy(value.data.begin(), value.data.end(), data);
    return status;
  });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  const ScopedSuspendDeferral wholeCall;  // never blocks: a kernel call on Windows
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  const auto location = Locate(key);
  if (!location) return ERROR_INVALID_HANDLE;
  if (!HasAccess(*location, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return WithKey(*location, [&](const RegistryKey& parent) -> LSTATUS {
    // A null name looks up the value named by the empty string.
    const RegistryValue* value = parent.FindValue(valueName != nullptr ? valueName : "");
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    const auto size = static_cast<DWORD>(value->data.size());
    if (type != nullptr) *type = value->type;
    // For example, a 6-byte value with *dataSize 4 sets *dataSize to 6, copies nothing and returns
    // ERROR_MORE_DATA. With data null, only the size and type are reported.
    if (data != nullptr && *dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    if (data != nullptr) std::copy(value->data.begin(), value->data.end(), data);
    if (dataSize != nullptr) *dataSize = size;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  // A null name is treated as the empty name.
  const std::string name = valueName != nullptr ? valueName : "";
  if (!IsValidValueName(name)) return ERROR_INVALID_PARAMETER;
  // Null data is accepted only with a size of zero, which stores an empty value.
  if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
  const auto location = Locate(key);
  if (!location) return ERROR_INVALID_HANDLE;
  // Local machine handles never hold KEY_SET_VALUE: Locate gives HKEY_LOCAL_MACHINE KEY_READ, and
  // OpenExisting refuses write rights there. So the change below only ever touches the user file.
  if (!HasAccess(*location, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<BYTE> bytes(data, data + dataSize);
  return ChangeUserRegistry([&](RegistryKey& root, bool& changed) -> DWORD {
    // The path is looked up again under the write lock, because the key may have been deleted
    // since the handle was opened.
    RegistryKey* target = FindKey(root, location->path);
    if (target == nullptr) return ERROR_KEY_DELETED;
    const RegistryValue* old = target->FindValue(name);
    // Leaving `changed` false when the value is already identical avoids writing the file.
    if (old != nullptr && old->type == type && old->data == bytes) return ERROR_SUCCESS;  // nothing to write
    target->SetValue(name, type, std::move(bytes));
    changed = true;
    return ERROR_SUCCESS;
  });
}
