// Open when one of the port's seven events cannot be created: the port is not
// opened at all (a worker without its events would find every wait failing at
// once), nothing is posted, and the object releases what it did create. The
// failure is injected by linking with --wrap=CreateEventA.
#include "kernel/handle_table.h"
#include "serial_test_support.h"

// The call to fail, counting from 0; -1 lets every call through.
static int g_failingEventCall = -1;
static int g_eventCalls = 0;

// CreateEventA's real body and its stand-in, by the names --wrap gives them.
extern "C" HANDLE __real_CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);

extern "C" HANDLE __wrap_CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                      LPCSTR name) {
  if (g_eventCalls++ == g_failingEventCall) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return __real_CreateEventA(attributes, manualReset, initialState, name);
}

namespace varnel::test {
namespace {

class EventFailureTest : public ::testing::TestWithParam<int> {};

TEST_P(EventFailureTest, OpenReturnsZeroAndLeavesTheDeviceAlone) {
  ScopedConfigHome config;
  PseudoTerminal line;
  PinnedPort pinned(line);
  NotifyWindow window;
  const std::size_t handlesBefore = varnel::posix::OpenHandleCount();

  g_eventCalls = 0;
  g_failingEventCall = GetParam();
  auto port = std::make_unique<CSerialPort>();
  EXPECT_EQ(port->Open(&window.wnd, pinned.ComNumber(), 9600, 'N', 8, 1, 1, 1), 0);
  g_failingEventCall = -1;
  EXPECT_EQ(port->m_hPort, nullptr);
  EXPECT_EQ(varnel::posix::OpenHandleCount(), handlesBefore + 6) << "the six events that were created";
  port.reset();
  EXPECT_EQ(varnel::posix::OpenHandleCount(), handlesBefore);
  PumpPending();
  EXPECT_TRUE(window.target->Messages().empty());

  // The device was never taken: another port opens it.
  CSerialPort next;
  EXPECT_EQ(next.Open(&window.wnd, pinned.ComNumber(), 9600, 'N', 8, 1, 1, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(EachOfTheSeven, EventFailureTest, ::testing::Range(0, 7));

}  // namespace
}  // namespace varnel::test
