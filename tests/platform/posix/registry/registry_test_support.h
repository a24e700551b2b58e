// Small helpers for the registry tests: key handles that close themselves,
// and reading the profile file as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32.h"
#include "registry/registry_user_store.h"

namespace varnel::test {

// Owns a single HKEY. out() hands its address to the Reg* call that fills it, and the destructor
// closes the key only when it is not null, so a failed open needs no cleanup. Copying is deleted,
// so the same handle is never closed twice.
class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

inline std::string ReadFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, so a test can write into a config home that is still empty.
inline void WriteFileText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Opens the key under HKEY_CURRENT_USER, or creates it if it does not exist, with both read and
// write rights.
inline LSTATUS CreateUserKey(const char* path, ScopedKey& key, DWORD* disposition = nullptr) {
  return RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                         nullptr, key.out(), disposition);
}

// The size includes the terminating zero, so the stored REG_SZ data ends in 0: "old" is stored as
// 4 bytes.
inline LSTATUS SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// The text of a REG_SZ value, or the error code as text.
inline std::string QueryText(HKEY key, const char* name) {
  // The buffer starts zeroed and one byte is held back from the size passed in, so the result
  // always ends in a zero. A value longer than 511 bytes fails with ERROR_MORE_DATA, 234, which
  // the durability test reads back as "error 234".
  char buffer[512] = {};
  DWORD size = sizeof buffer - 1;
  const LSTATUS status =
      RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  if (status != ERROR_SUCCESS) return "error " + std::to_string(status);
  return std::string(buffer);
}

}  // namespace varnel::test
