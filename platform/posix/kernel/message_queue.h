// Message targets behind window handles, for the window system (platform/posix/ui)
// and for tests that want to receive posted messages without any drawing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "api/win32_message.h"

namespace varnel::posix {

class WindowObject {
 public:
  virtual ~WindowObject() = default;
  // The window's procedure, called on its owner thread.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Called by DestroyWindow after WM_DESTROY, while the handle is still valid.
  virtual void OnDestroy() {}

  // The thread that registered the window, whose queue receives its messages.
  DWORD OwnerThreadId() const { return ownerThreadId_.load(); }

 private:
  friend class WindowRegistry;
  std::atomic<DWORD> ownerThreadId_{0};
  // Shared with the messages queued for the window, which are dropped once it
  // is cleared; holding it never keeps the window itself alive.
  std::shared_ptr<std::atomic<bool>> registered_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> destroying_{false};
};

// Gives the window a new handle (never reused); the calling thread becomes its owner.
HWND RegisterWindow(std::shared_ptr<WindowObject> window);
// Retires the handle without calling OnDestroy; messages still queued for it
// are dropped. Does nothing for a handle that is not registered.
void UnregisterWindow(HWND window);
// The window behind a handle, or null once it is unregistered or its owner
// thread has ended.
std::shared_ptr<WindowObject> LookupWindow(HWND window);

// For the calling thread's queue: called, on the posting thread, each time a
// message or a sent call arrives, so that an event loop of another kind (Qt's)
// can come and drain the queue with PeekMessageA. Once this returns, the hook
// it replaced is neither running nor called again. Null removes the hook.
void SetMessageQueueWakeHook(std::function<void()> hook);

}  // namespace varnel::posix
