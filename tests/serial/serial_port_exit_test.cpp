// The dialog's "Chiudi" ends the program without closing the port: the
// process then ends while the port's worker is still running, and must end
// cleanly (no crash, no hang at exit).
#include <chrono>
#include <cstdlib>

#include "serial_test_support.h"

namespace varnel::test {
namespace {

// Reachable to the end, as the dialog's pointer is: not a leak.
CSerialPort* g_portLeftOpen = nullptr;

// Opens a port, starts its worker, keeps replies coming and ends the process.
void EndWhileAWorkerRuns() {
  ScopedTempDir configHome;
  setenv("XDG_CONFIG_HOME", configHome.path().c_str(), 1);
  PseudoTerminal line;
  PinnedPort pinned(line);
  NotifyWindow window;
  g_portLeftOpen = new CSerialPort;
  if (g_portLeftOpen->Open(&window.wnd, pinned.ComNumber(), 9600, 'N', 8, 1, 1, 1) != 1) std::_Exit(2);
  g_portLeftOpen->m_pWorker = AfxBeginThread(CSerialPort::WorkerMain, g_portLeftOpen);
  const Bytes reply = {0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD};
  for (int i = 0; i < 200; ++i) line.Offer(reply, std::chrono::milliseconds(10));
  std::filesystem::remove_all(configHome.path());  // exit() unwinds no scope
  std::exit(0);
}

TEST(SerialPortProcessEnd, EndsCleanlyWhileAWorkerRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndWhileAWorkerRuns(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnel::test
