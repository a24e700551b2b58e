// One message queue per thread, created when the thread first uses one.
// Posted messages wait in the queue of the target window's owner thread; calls
// sent from other threads wait there too and are handled first, inside
// GetMessageA/PeekMessageA. The queue is a Waitable that is signalled when
// something new arrives, so GetMessageA blocks in an ordinary wait.
#include "kernel/message_queue.h"

#include <time.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "api/win32_kernel.h"
#include "kernel/thread_suspension.h"
#include "kernel/waitable.h"

namespace varnel::posix {
namespace {

// Posted messages a thread's queue holds at most, Windows' default.
constexpr std::size_t kPostedMessageQuota = 10'000;

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

DWORD MessageTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

bool ForWindow(HWND target, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == kThreadMessagesOnly) return target == nullptr;
  return target == filter;
}

}  // namespace

class MessageQueue;

// Window handles and their owners' queues. Never destroyed: worker threads may
// post while the process runs its exit handlers.
class WindowRegistry {
 public:
  struct Entry {
    std::shared_ptr<WindowObject> window;
    std::shared_ptr<MessageQueue> queue;
  };

  static WindowRegistry& Instance() {
    static WindowRegistry* registry = new WindowRegistry;
    return *registry;
  }

  HWND Register(std::shared_ptr<WindowObject> window, std::shared_ptr<MessageQueue> queue);
  void Unregister(HWND handle);
  // The live entry behind a handle, or nothing.
  std::optional<Entry> Find(HWND handle);

  static bool IsRegistered(const WindowObject& window) { return window.registered_->load(); }
  static std::shared_ptr<const std::atomic<bool>> Registration(const WindowObject& window) {
    return window.registered_;
  }
  static bool BeginDestroying(WindowObject& window) { return !window.destroying_.exchange(true); }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, Entry> entries_;
  std::uintptr_t next_ = 0x10000;
};

// A call sent from another thread; the sender waits until it is done.
class SentCall final : public Waitable {
 public:
  SentCall(std::shared_ptr<WindowObject> window, const MSG& msg) : window_(std::move(window)), msg_(msg) {}

  bool IsSignalledLocked() const override { return done_; }

  void Handle() {
    const bool live = WindowRegistry::IsRegistered(*window_);
    Complete(live ? window_->HandleMessage(msg_.hwnd, msg_.message, msg_.wParam, msg_.lParam) : 0);
  }
  void Complete(LRESULT result) {
    KernelLock lock(Mutex());
    result_ = result;
    done_ = true;
    WakeWaitersLocked();
  }
  LRESULT Result() {
    KernelLock lock(Mutex());
    return result_;
  }

 private:
  const std::shared_ptr<WindowObject> window_;
  const MSG msg_;
  LRESULT result_ = 0;
  bool done_ = false;
};

class MessageQueue final : public Waitable {
 public:
  // Signalled while something arrived that the owner has not waited for yet.
  bool IsSignalledLocked() const override { return arrived_; }
  void AcquireLocked() override { arrived_ = false; }

  // `registration` is the target window's, null for a message to the thread.
  // ERROR_SUCCESS, or why the message was not queued.
  DWORD Post(const MSG& msg, std::shared_ptr<const std::atomic<bool>> registration) {
    {
      KernelLock lock(Mutex());
      if (closed_) return ERROR_INVALID_WINDOW_HANDLE;
      // A flood into a thread that cannot keep up fails its posts instead of
      // growing without bound, as on Windows.
      if (posted_.size() >= kPostedMessageQuota) return ERROR_NOT_ENOUGH_QUOTA;
      posted_.push_back({msg, std::move(registration)});
      ArrivedLocked();
    }
    CallWakeHook();
    return ERROR_SUCCESS;
  }

  bool Send(std::shared_ptr<SentCall> call) {
    {
      KernelLock lock(Mutex());
      if (closed_) return false;
      sent_.push_back(std::move(call));
      ArrivedLocked();
    }
    CallWakeHook();
    return true;
  }

  void PostQuit(int exitCode) {
    {
      KernelLock lock(Mutex());
      quitPosted_ = true;
      quitCode_ = exitCode;
      ArrivedLocked();
    }
    CallWakeHook();
  }

  // On the owner thread: handles every call sent so far.
  void HandleSentCalls() {
    for (;;) {
      std::shared_ptr<SentCall> call;
      {
        KernelLock lock(Mutex());
        if (sent_.empty()) return;
        call = std::move(sent_.front());
        sent_.pop_front();
      }
      call->Handle();
    }
  }

  // The first posted message that matches, or else WM_QUIT if one is due.
  bool Take(MSG& out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    KernelLock lock(Mutex());
    for (auto it = posted_.begin(); it != posted_.end();) {
      const MSG& msg = it->msg;
      if (it->registration && !it->registration->load()) {
        it = posted_.erase(it);
        continue;
      }
      if (ForWindow(msg.hwnd, window) && InRange(msg.message, filterMin, filterMax)) {
        out = msg;
        if (remove) posted_.erase(it);
        return true;
      }
      ++it;
    }
    if (!quitPosted_) return false;
    out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MessageTime(), POINT{0, 0}};
    if (remove) quitPosted_ = false;
    return true;
  }

  void SetWakeHook(std::function<void()> hook) {
    KernelLock lock(hookMutex_);
    hook_ = std::move(hook);
  }

  // The owner thread has ended: nothing more is delivered, senders are released.
  void Close() {
    std::deque<std::shared_ptr<SentCall>> abandoned;
    {
      KernelLock lock(Mutex());
      closed_ = true;
      posted_.clear();
      abandoned.swap(sent_);
    }
    for (auto& call : abandoned) call->Complete(0);
    SetWakeHook(nullptr);
  }

  bool IsClosed() {
    KernelLock lock(Mutex());
    return closed_;
  }

 private:
  struct Posted {
    MSG msg;
    std::shared_ptr<const std::atomic<bool>> registration;
  };

  void ArrivedLocked() {
    arrived_ = true;
    WakeWaitersLocked();
  }

  void CallWakeHook() {
    KernelLock lock(hookMutex_);
    if (hook_) hook_();
  }

  std::deque<Posted> posted_;
  std::deque<std::shared_ptr<SentCall>> sent_;
  bool arrived_ = false;
  bool quitPosted_ = false;
  int quitCode_ = 0;
  bool closed_ = false;
  std::mutex hookMutex_;  // held while the hook runs, so replacing it waits for a running call
  std::function<void()> hook_;
};

namespace {

// The calling thread's queue. The holder closes it when the thread ends; the
// flag stays readable after that, for code that runs in the exit handlers.
constinit thread_local bool t_queueGone = false;
struct QueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~QueueHolder() {
    if (queue) queue->Close();
    t_queueGone = true;
  }
};
thread_local QueueHolder t_queueHolder;

std::shared_ptr<MessageQueue> CurrentQueue() {
  if (t_queueGone) return nullptr;
  if (!t_queueHolder.queue) t_queueHolder.queue = std::make_shared<MessageQueue>();
  return t_queueHolder.queue;
}

}  // namespace

HWND WindowRegistry::Register(std::shared_ptr<WindowObject> window, std::shared_ptr<MessageQueue> queue) {
  window->ownerThreadId_ = GetCurrentThreadId();
  window->registered_->store(true);
  KernelLock lock(mutex_);
  const HWND handle = reinterpret_cast<HWND>(next_);
  next_ += 2;
  entries_.emplace(reinterpret_cast<std::uintptr_t>(handle), Entry{std::move(window), std::move(queue)});
  return handle;
}

void WindowRegistry::Unregister(HWND handle) {
  std::shared_ptr<WindowObject> window;  // released after the lock: its destructor is the owner's code
  KernelLock lock(mutex_);
  auto it = entries_.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == entries_.end()) return;
  it->second.window->registered_->store(false);
  window = std::move(it->second.window);
  entries_.erase(it);
}

std::optional<WindowRegistry::Entry> WindowRegistry::Find(HWND handle) {
  std::optional<Entry> entry;
  {
    KernelLock lock(mutex_);
    auto it = entries_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != entries_.end()) entry = it->second;
  }
  if (entry && entry->queue->IsClosed()) entry.reset();
  return entry;
}

namespace {

std::optional<WindowRegistry::Entry> FindWindow(HWND handle) {
  auto entry = WindowRegistry::Instance().Find(handle);
  if (!entry) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return entry;
}

}  // namespace

HWND RegisterWindow(std::shared_ptr<WindowObject> window) {
  auto queue = CurrentQueue();
  if (!queue || !window) return nullptr;
  return WindowRegistry::Instance().Register(std::move(window), std::move(queue));
}

void UnregisterWindow(HWND window) { WindowRegistry::Instance().Unregister(window); }

std::shared_ptr<WindowObject> LookupWindow(HWND window) {
  auto entry = WindowRegistry::Instance().Find(window);
  return entry ? entry->window : nullptr;
}

void SetMessageQueueWakeHook(std::function<void()> hook) {
  if (auto queue = CurrentQueue()) queue->SetWakeHook(std::move(hook));
}

}  // namespace varnel::posix

using varnel::posix::CurrentQueue;
using varnel::posix::FindWindow;

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG msg{window, message, wParam, lParam, varnel::posix::MessageTime(), POINT{0, 0}};
  DWORD error = ERROR_INVALID_WINDOW_HANDLE;
  if (window == nullptr) {
    if (auto queue = CurrentQueue()) error = queue->Post(msg, {});
  } else {
    auto entry = FindWindow(window);
    if (!entry) return FALSE;
    error = entry->queue->Post(msg, varnel::posix::WindowRegistry::Registration(*entry->window));
  }
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto entry = FindWindow(window);
  if (!entry) return 0;
  auto ownQueue = CurrentQueue();
  if (entry->queue == ownQueue) return entry->window->HandleMessage(window, message, wParam, lParam);

  const MSG msg{window, message, wParam, lParam, varnel::posix::MessageTime(), POINT{0, 0}};
  auto call = std::make_shared<varnel::posix::SentCall>(entry->window, msg);
  if (!entry->queue->Send(call)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // While waiting, calls sent to this thread are handled, so two threads that
  // send to each other do not wait for each other forever.
  varnel::posix::Waitable* objects[] = {call.get(), ownQueue.get()};
  const std::size_t count = ownQueue ? 2 : 1;
  while (varnel::posix::WaitForObjects(std::span(objects, count), false, INFINITE) != WAIT_OBJECT_0) {
    ownQueue->HandleSentCalls();
  }
  return call->Result();
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  auto queue = CurrentQueue();
  if (msg == nullptr || !queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  varnel::posix::Waitable* objects[] = {queue.get()};
  for (;;) {
    queue->HandleSentCalls();
    if (queue->Take(*msg, window, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    varnel::posix::WaitForObjects(objects, false, INFINITE);
  }
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  auto queue = CurrentQueue();
  if (msg == nullptr || !queue) return FALSE;
  queue->HandleSentCalls();
  return queue->Take(*msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  auto entry = FindWindow(msg->hwnd);
  if (!entry) return 0;
  return entry->window->HandleMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

void PostQuitMessage(int exitCode) {
  if (auto queue = CurrentQueue()) queue->PostQuit(exitCode);
}

BOOL IsWindow(HWND window) { return varnel::posix::LookupWindow(window) ? TRUE : FALSE; }

BOOL DestroyWindow(HWND window) {
  auto entry = FindWindow(window);
  if (!entry) return FALSE;
  if (entry->window->OwnerThreadId() != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A window procedure that destroys its window again while handling WM_DESTROY.
  if (!varnel::posix::WindowRegistry::BeginDestroying(*entry->window)) return TRUE;
  entry->window->HandleMessage(window, WM_DESTROY, 0, 0);
  entry->window->OnDestroy();
  varnel::posix::UnregisterWindow(window);
  return TRUE;
}
