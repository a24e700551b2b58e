#include "kernel/handle_table.h"

#include <mutex>
#include <unordered_map>

#include "kernel/thread_suspension.h"

namespace varnel::posix {
namespace {

struct HandleTable {
  std::mutex mutex;  // taken through KernelLock: a suspended thread never holds it
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::uintptr_t next = 4;  // handle values are multiples of 4, as on Windows
};

// Never destroyed: worker threads may still use handles while the process runs
// its static destructors on the way out.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  KernelLock lock(table.mutex);
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  KernelLock lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

bool CloseHandleEntry(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    HandleTable& table = Table();
    KernelLock lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) return false;
    object = std::move(it->second);
    table.objects.erase(it);
  }
  object->OnHandleClosed();
  return true;
}

std::size_t OpenHandleCount() {
  HandleTable& table = Table();
  KernelLock lock(table.mutex);
  return table.objects.size();
}

}  // namespace varnel::posix
