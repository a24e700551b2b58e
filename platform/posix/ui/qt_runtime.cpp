#include "ui/qt_runtime.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <vector>

#include "api/win32_user.h"
#include "kernel/message_queue.h"
#include "kernel/sanitizer_suppressions.h"

namespace varnel::posix::ui {

struct ModalLoop::State {
  QEventLoop loop;
  bool quit = false;
};

namespace {

// Messages dispatched in one go before Qt's own events get their turn, so a
// flood of posted messages does not freeze the window.
constexpr int kMessagesPerTurn = 128;
// Once the window thread has handled messages, the ones that follow wait this
// long before they wake it again: a stream of frames then costs one wake-up per
// batch instead of one per message, while a lone message is handled at once.
constexpr int kBatchIntervalMs = 10;
// A turn that found this many is part of a flood: its posters may be waiting
// for their messages to be handled (a port's ring is full), and waiting for the
// batch would only slow them down, so the next turn follows at once.
constexpr int kFloodMessagesPerTurn = 32;

// A posting thread wakes Qt's loop through an event counter that the loop
// watches like any file: the poster touches no Qt object, and nothing polls.
// While a drain is scheduled (the counter written, or the batch timer running)
// posters do not write it again.
std::atomic<bool> g_drainScheduled{false};
int g_wakeCounter = -1;
QSocketNotifier* g_wakeNotifier = nullptr;
QTimer* g_batchTimer = nullptr;
std::vector<ModalLoop*> g_modalLoops;

void WakeWindowThread() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(g_wakeCounter, &one, sizeof one);
}

void ScheduleDrain() {
  if (!g_drainScheduled.exchange(true)) WakeWindowThread();
}

bool QueueHoldsMessages() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
}

void DrainMessageQueue() {
  std::uint64_t wakes = 0;
  [[maybe_unused]] const ssize_t read = ::read(g_wakeCounter, &wakes, sizeof wakes);
  MSG msg;
  int handled = 0;
  for (; handled < kMessagesPerTurn && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++handled) {
    if (msg.message == WM_QUIT) {
      // A quit request ends every modal run, as it ends the program's loops.
      for (ModalLoop* loop : g_modalLoops) loop->Quit();
      g_drainScheduled = false;
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (handled >= kFloodMessagesPerTurn) {
    WakeWindowThread();  // after Qt's own events
  } else if (handled > 0) {
    g_batchTimer->start(kBatchIntervalMs);
  } else {
    // Quiet again: the next post wakes the thread at once. One that came
    // before the flag was lowered has not written the counter.
    g_drainScheduled = false;
    if (QueueHoldsMessages()) ScheduleDrain();
  }
}

}  // namespace

void EnsureQtApplication() {
  if (g_wakeNotifier != nullptr) return;
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "varnel";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  g_wakeCounter = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g_wakeNotifier = new QSocketNotifier(g_wakeCounter, QSocketNotifier::Read, QApplication::instance());
  QObject::connect(g_wakeNotifier, &QSocketNotifier::activated, &DrainMessageQueue);
  g_batchTimer = new QTimer(QApplication::instance());
  g_batchTimer->setSingleShot(true);
  QObject::connect(g_batchTimer, &QTimer::timeout, &DrainMessageQueue);
  SetMessageQueueWakeHook(&ScheduleDrain);
  ScheduleDrain();  // whatever was posted before the hook existed
}

ModalLoop::ModalLoop() : state_(std::make_unique<State>()) { EnsureQtApplication(); }

ModalLoop::~ModalLoop() = default;

void ModalLoop::Run() {
  if (state_->quit) return;
  g_modalLoops.push_back(this);
  ScheduleDrain();
  state_->loop.exec();
  std::erase(g_modalLoops, this);
}

void ModalLoop::Quit() {
  state_->quit = true;
  state_->loop.quit();
}

void ProcessPendingEvents() {
  EnsureQtApplication();
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  DrainMessageQueue();
  QApplication::processEvents();
}

}  // namespace varnel::posix::ui

// Under the leak checker: fontconfig, which Qt loads for its fonts, keeps its
// configuration allocated until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Under the thread checker (kernel/sanitizer_suppressions.h); our side of the
// window thread's wake-up is an atomic flag and an event counter.
extern "C" const char* __tsan_default_suppressions() { return varnel::posix::kUninstrumentedLibraryRaces; }
