// Qt on the window thread: the application object, created on first use, and
// the one loop that serves Qt's events and the thread's message queue.
#pragma once

#include <memory>

namespace varnel::posix::ui {

// Creates the Qt application on the calling thread (the window thread) the
// first time, and hooks the thread's message queue to Qt's loop: a message
// posted from any thread wakes the loop at once, which then dispatches it.
void EnsureQtApplication();

// Serves what is pending now (Qt's events and the thread's queued messages)
// and returns: the windows are then laid out and drawn.
void ProcessPendingEvents();

// Runs Qt's loop until `done` is set (by EndDialog or a message box's end),
// dispatching the thread's queued messages as they come. Loops nest.
class ModalLoop {
 public:
  ModalLoop();
  ~ModalLoop();
  ModalLoop(const ModalLoop&) = delete;
  ModalLoop& operator=(const ModalLoop&) = delete;

  void Run();
  void Quit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varnel::posix::ui
