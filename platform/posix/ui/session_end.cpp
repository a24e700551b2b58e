#include "ui/session_end.h"

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <vector>

namespace varnel::posix::ui {
namespace {

constexpr int kSessionEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler only writes the signal's number into the pipe (about the only
// thing a handler may do); the window thread reads it in its loop.
int g_signalPipe[2] = {-1, -1};

std::vector<HWND>& Dialogs() {
  static std::vector<HWND> dialogs;
  return dialogs;
}

extern "C" void OnSessionEndSignal(int signalNumber) {
  const unsigned char number = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &number, 1);
}

void ArmSignals() {
  struct sigaction action {};
  action.sa_handler = &OnSessionEndSignal;
  sigemptyset(&action.sa_mask);
  // The next one of the kind ends the program, should the orderly end hang.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signalNumber : kSessionEndSignals) sigaction(signalNumber, &action, nullptr);
}

void EndSession() {
  unsigned char number = 0;
  while (read(g_signalPipe[0], &number, 1) == 1) {
  }
  // A dialog may end another one while it is told.
  const std::vector<HWND> dialogs = Dialogs();
  for (HWND dialog : dialogs) {
    if (IsWindow(dialog)) SendMessageA(dialog, WM_ENDSESSION, TRUE, 0);
  }
  PostQuitMessage(0);
  ArmSignals();  // for a program that goes on (a test of this one)
}

void WatchSessionEndSignals() {
  if (g_signalPipe[0] >= 0) return;
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, &EndSession);
  ArmSignals();
}

}  // namespace

void NoteDialogMade(HWND dialog) {
  WatchSessionEndSignals();
  Dialogs().push_back(dialog);
}

void NoteDialogGone(HWND dialog) { std::erase(Dialogs(), dialog); }

}  // namespace varnel::posix::ui
