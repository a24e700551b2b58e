// The program as a module: its handle, its file name, and its resources.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "api/win32_user.h"
#include "kernel/thread_suspension.h"
#include "ui/resource_script.h"

struct HRSRC__ {
  const std::vector<std::uint8_t>* data;
};

namespace {

// The one module of the process: the program itself.
HMODULE ProgramModule() {
  static HINSTANCE__* const module = reinterpret_cast<HINSTANCE__*>(0x400000);  // Windows' usual image base
  return module;
}

bool IsProgramModule(HMODULE module) { return module == nullptr || module == ProgramModule(); }

constexpr ULONG_PTR kDialogInitData = 240;  // the resource compiler's DLGINIT type

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName == nullptr) return ProgramModule();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (!IsProgramModule(module)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0 || buffer == nullptr || size == 0) {
    SetLastError(length < 0 ? ERROR_FILE_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // As Windows does: a name that does not fit is cut, still terminated, and
  // the full size is returned with ERROR_INSUFFICIENT_BUFFER.
  const auto count = static_cast<DWORD>(length);
  if (count >= size) {
    std::memcpy(buffer, path, size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path, count);
  buffer[count] = '\0';
  return count;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!IsProgramModule(module)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  if (!IS_INTRESOURCE(type) || reinterpret_cast<ULONG_PTR>(type) != kDialogInitData) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const auto& initData = varnel::posix::ui::ProgramResources().dialogInitData;
  auto found = IS_INTRESOURCE(name) ? initData.find(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)))
                                    : initData.end();
  if (found == initData.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  static std::mutex lock;  // taken through KernelLock
  static std::map<int, HRSRC__> handles;
  const varnel::posix::KernelLock guard(lock);
  return &handles.try_emplace(found->first, HRSRC__{&found->second}).first->second;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  return resource != nullptr ? const_cast<std::uint8_t*>(resource->data->data()) : nullptr;
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource != nullptr ? static_cast<DWORD>(resource->data->size()) : 0;
}
