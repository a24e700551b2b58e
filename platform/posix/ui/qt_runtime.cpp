#include "ui/qt_runtime.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <atomic>
#include <vector>

#include "message_queue.h"
#include "ui/ui_automation.h"
#include "win32_user.h"

namespace varnel::posix::ui {

struct ModalLoop::State {
  QEventLoop loop;
  bool quit = false;
};

namespace {

// Messages dispatched in one go before Qt's own events get their turn, so a
// flood of posted messages does not freeze the window.
constexpr int kMessagesPerTurn = 128;

std::atomic<bool> g_drainScheduled{false};
QObject* g_dispatcher = nullptr;
std::vector<ModalLoop*> g_modalLoops;

void DrainMessageQueue();

void ScheduleDrain() {
  if (g_drainScheduled.exchange(true)) return;
  QMetaObject::invokeMethod(g_dispatcher, &DrainMessageQueue, Qt::QueuedConnection);
}

void DrainMessageQueue() {
  g_drainScheduled = false;
  MSG msg;
  for (int count = 0; count < kMessagesPerTurn; ++count) {
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return;
    if (msg.message == WM_QUIT) {
      // A quit request ends every modal run, as it ends the program's loops.
      for (ModalLoop* loop : g_modalLoops) loop->Quit();
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  ScheduleDrain();
}

}  // namespace

void EnsureQtApplication() {
  if (g_dispatcher != nullptr) return;
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "varnel";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  g_dispatcher = new QObject(QApplication::instance());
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
