// Small helpers for the kernel tests: owned handles, and starting a thread
// from a lambda.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/win32.h"

namespace varnel::test {

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle != nullptr) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

inline UniqueHandle MakeEvent(bool manualReset, bool initialState = false) {
  return UniqueHandle(
      CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr));
}

// Runs `body` on a new thread made by CreateThread; its result is the exit code.
inline UniqueHandle StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* threadId = nullptr) {
  auto* owned = new std::function<DWORD()>(std::move(body));
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        std::unique_ptr<std::function<DWORD()>> function(static_cast<std::function<DWORD()>*>(parameter));
        return (*function)();
      },
      owned, flags, threadId);
  if (thread == nullptr) delete owned;
  return UniqueHandle(thread);
}

// The generous bound for waits that only stops a hung test.
constexpr DWORD kHangBoundMs = 20000;

}  // namespace varnel::test
