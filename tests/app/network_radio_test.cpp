// Varnel as a whole with a radio on the network (an icom:// pin): the
// password asked when "Connetti" needs one, what each refusal says, a lossy
// link, the echo in the monitor and "Cerca radio" on such a port; against
// the simulator's LAN mode and Debian's wfserver, on loopback.
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "credentials/credential_store.h"
#include "lossy_udp_relay.h"
#include "varnel_app_test.h"
#include "wfserver_process.h"

namespace {

using varnel::test::LossyUdpRelay;

constexpr int LAN_PORT = 12;
constexpr char USER[] = "varnel";
constexpr char PASSWORD[] = "shack-2026";

// What Varnel calls this computer when it logs in: its host name.
std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// The simulator serving the radio on the network, and COM12 pinned to it
// (at `host`, where a relay may stand in for it).
struct RadioOnTheNetwork {
  explicit RadioOnTheNetwork(std::vector<std::string> args = {})
      : simulator(WithAccount(std::move(args)), varnel::test::Stderr::kCaptured) {
    Pin("127.0.0.1");
  }
  void Pin(const std::string& host) {
    varnel::test::PinNetworkPort(LAN_PORT, "icom://" + std::string(USER) + "@" + host + ":" +
                                               std::to_string(simulator.lanControlPort()));
  }
  std::vector<std::string> WithAccount(std::vector<std::string> args) {
    const auto account = varnel::test::LanArguments(dir.path(), USER, PASSWORD);
    args.insert(args.begin(), account.begin(), account.end());
    return args;
  }
  varnel::test::ScopedTempDir dir;
  SimulatorProcess simulator;
};

// The address the credential prompt files COM12's password under.
std::string Target() {
  char target[256] = {};
  ::QueryDosDeviceA("COM12", target, sizeof target);
  return target;
}

class NetworkRadioTest : public VarnelTest {
 protected:
  void SetUp() override {
    VarnelTest::SetUp();
    ui::SetCredentialPromptHandler(
        [this](const ui::CredentialPromptCall& call) -> std::optional<ui::CredentialPromptAnswer> {
          prompts.push_back(call);
          if (typed.empty()) return std::nullopt;  // "Annulla"
          const std::string password = typed.front();
          typed.erase(typed.begin());
          return ui::CredentialPromptAnswer{varnel::posix::credentials::Secret(password), false};
        });
  }
  void TearDown() override {
    ui::SetCredentialPromptHandler(nullptr);
    varnel::posix::credentials::ForgetSessionPasswords();
    VarnelTest::TearDown();
  }

  std::vector<ui::CredentialPromptCall> prompts;
  std::vector<std::string> typed;  // what the user types at each prompt, in turn; none left: "Annulla"
};

std::string OpenError(const std::string& reason) {
  return WindowText("Errore nell'aprire la porta 12\n" + reason).GetString();
}

TEST_F(NetworkRadioTest, ConnettiAsksForThePasswordOnceARunAndDisconnettiThenConnettiWorks) {
  if (!varnel::test::WfserverProcess::Installed())
    GTEST_SKIP() << "wfserver (Debian package wfview) is missing";
  varnel::test::WfserverProcess server(USER, PASSWORD);
  ASSERT_TRUE(server.ready()) << server.Log();
  varnel::test::PinNetworkPort(LAN_PORT, server.Address(USER), "IC-7300 via wfserver");
  typed = {PASSWORD};
  Run([&](HWND window) {
    Connect(window, "COM12");
    ASSERT_TRUE(ButtonsShowConnected(window, true)) << server.Log();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].caption, "Varnel");
    EXPECT_NE(prompts[0].message.find(server.Address(USER)), std::string::npos) << prompts[0].message;
    EXPECT_EQ(prompts[0].user, USER);
    EXPECT_FALSE(prompts[0].userEditable);
    EXPECT_TRUE(prompts[0].saveBoxShown);
    EXPECT_FALSE(prompts[0].passwordRefused);
    SendCommand(window, "03");
    ASSERT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }));

    // wfserver drops a frame sent after 2 s without bytes from its radio:
    // the second command follows at once.
    Click(window, IDC_DISCONNECT);
    EXPECT_TRUE(ButtonsShowConnected(window, false));
    Click(window, IDC_CONNECT);
    ASSERT_TRUE(ButtonsShowConnected(window, true)) << server.Log();
    EXPECT_EQ(prompts.size(), 1u) << "the password given is the run's";
    SendCommand(window, "03");
    const std::string twice = std::string(FREQUENCY_REPLY) + FREQUENCY_REPLY;
    EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == twice; })) << Text(window, IDC_OUTPUT);
  });
  EXPECT_TRUE(boxes.empty());
  // The server saw the goodbye of "Disconnetti" and of the program's end.
  EXPECT_TRUE(varnel::test::WaitUntil([&] {
    return Occurrences(server.Log(), "Received token disconnect request") == 2;
  })) << server.Log();
}

TEST_F(NetworkRadioTest, AWrongPasswordIsToldAndAskedForAgainAtTheNextConnetti) {
  if (!varnel::test::WfserverProcess::Installed())
    GTEST_SKIP() << "wfserver (Debian package wfview) is missing";
  varnel::test::WfserverProcess server(USER, PASSWORD);
  ASSERT_TRUE(server.ready()) << server.Log();
  varnel::test::PinNetworkPort(LAN_PORT, server.Address(USER));
  typed = {"not-the-password", PASSWORD};
  Run([&](HWND window) {
    Connect(window, "COM12");
    EXPECT_TRUE(ButtonsShowConnected(window, false));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, OpenError("Utente o password non accettati dalla radio " + server.Address(USER) +
                                       ": controllare l'utente in ports.conf e la password impostata nella "
                                       "radio"));
    Click(window, IDC_CONNECT);
    EXPECT_TRUE(ButtonsShowConnected(window, true));
  });
  EXPECT_EQ(prompts.size(), 2u) << "the refused password is forgotten";
}

TEST_F(NetworkRadioTest, AnsweringThePromptWithAnnullaOpensNothingAndSaysNothing) {
  RadioOnTheNetwork radio;
  ASSERT_TRUE(radio.simulator.ready());
  Run([&](HWND window) {
    Connect(window, "COM12");
    EXPECT_TRUE(ButtonsShowConnected(window, false));
  });
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(NetworkRadioTest, ARadioInUseByAnotherComputerNamesIt) {
  RadioOnTheNetwork radio;
  ASSERT_TRUE(radio.simulator.ready());
  // The other computer: a client of the radio that got there first.
  varnel::posix::credentials::HoldPending(Target(), varnel::posix::credentials::Secret(PASSWORD), false);
  varnel::posix::credentials::ConfirmPending(Target(), true);
  const HANDLE other = ::CreateFileA("\\\\.\\COM12", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError() << "\n" << radio.simulator.StderrText();
  Run([&](HWND window) {
    Connect(window, "COM12");
    EXPECT_TRUE(ButtonsShowConnected(window, false));
  });
  ::CloseHandle(other);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, OpenError("La radio " + Target() + " è in uso da un altro computer: " +
                                     HostName() + " (127.0.0.1); riprovare quando l'avrà lasciata"));
}

// 5 % of the datagrams dropped and 2 % reordered, both ways, on both streams,
// through a relay per port (listening on 127.0.0.2 at the radio's ports,
// reaching it from 127.0.0.3 with Varnel's own). Commands alternate between
// setting a frequency and reading it back, so that a lost, doubled or stale
// reply shows as a line too many or the wrong one.
TEST_F(NetworkRadioTest, EveryReplyOfAThousandCommandsOverALossyLinkIsShownOnce) {
  RadioOnTheNetwork radio;
  ASSERT_TRUE(radio.simulator.ready());
  auto relays =
      varnel::test::RelayEachPort({radio.simulator.lanControlPort(), radio.simulator.lanCivPort()}, 20261218);
  ASSERT_FALSE(relays.empty());
  for (const auto& relay : relays)
    for (const auto direction : {LossyUdpRelay::kToServer, LossyUdpRelay::kToClient})
      relay->SetLoss(direction, {.drop = 0.05, .reorder = 0.02});
  radio.Pin("127.0.0.2");
  typed = {PASSWORD};
  std::string shown;
  Run([&](HWND window) {
    Connect(window, "COM12");
    ASSERT_TRUE(ButtonsShowConnected(window, true)) << radio.simulator.StderrText();
    constexpr int COMMANDS = 1000;
    for (int n = 0; n < COMMANDS; ++n) {
      // 7.000000 MHz up in 10 Hz steps: BCD, least significant byte first.
      const int tens = n / 2;
      char bcd[32];
      std::snprintf(bcd, sizeof bcd, "%02d%02d%02d0700", tens % 10 * 10, tens / 10 % 100, tens / 1000);
      if (n % 2 == 0) {
        SendCommand(window, std::string("05") + bcd);
        shown += "FEFEE094FBFD\r\n";
      } else {
        SendCommand(window, "03");
        shown += std::string("FEFEE09403") + bcd + "FD\r\n";
      }
      ASSERT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT).size() >= shown.size(); }))
          << "command " << n << ": nothing came back";
      ASSERT_EQ(Text(window, IDC_OUTPUT), shown) << "command " << n;
    }
  });
  EXPECT_TRUE(boxes.empty());
  for (const auto direction : {LossyUdpRelay::kToServer, LossyUdpRelay::kToClient}) {
    std::uint64_t dropped = 0;
    for (const auto& relay : relays) dropped += relay->counters(direction).dropped;
    EXPECT_GT(dropped, 0u) << "the losses were real, direction " << direction;
  }
}

// A server that floods the port from its own addresses (datagrams of every
// size up to UDP's largest, random bytes) while a session is open: the window
// stays live (another thread's question is answered at once, as a screen
// reader's or the clipboard's would be) and every command still gets its reply.
TEST_F(NetworkRadioTest, AFloodFromTheServerLeavesTheWindowLiveAndTheRepliesExact) {
  RadioOnTheNetwork radio;
  ASSERT_TRUE(radio.simulator.ready());
  auto relays = varnel::test::RelayEachPort({radio.simulator.lanControlPort(), radio.simulator.lanCivPort()});
  ASSERT_FALSE(relays.empty());
  radio.Pin("127.0.0.2");
  typed = {PASSWORD};
  Run([&](HWND window) {
    Connect(window, "COM12");
    ASSERT_TRUE(ButtonsShowConnected(window, true));
    std::atomic<bool> flooding{true};
    std::atomic<int> answered{0};
    std::thread flood([&] {
      std::mt19937 random(7);
      std::vector<std::uint8_t> datagram;
      while (flooding) {
        datagram.resize(std::uniform_int_distribution<std::size_t>(0, 65507)(random));
        for (auto& byte : datagram) byte = static_cast<std::uint8_t>(random());
        for (const auto& relay : relays) relay->InjectToClient(datagram);
      }
    });
    std::atomic<bool> askerDone{false};
    std::thread asker([&] {
      char title[64];
      while (flooding) {
        if (::SendMessageA(window, WM_GETTEXT, sizeof title, reinterpret_cast<LPARAM>(title)) > 0) ++answered;
      }
      askerDone = true;
    });
    std::string shown;
    for (int n = 0; n < 20; ++n) {
      SendCommand(window, "03");
      shown += FREQUENCY_REPLY;
      EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT).size() >= shown.size(); }))
          << "command " << n;
      EXPECT_EQ(Text(window, IDC_OUTPUT), shown) << "command " << n;
    }
    flooding = false;
    flood.join();
    // The asker's last question waits for this thread to answer it.
    EXPECT_TRUE(PumpUntil([&] { return askerDone.load(); }));
    asker.join();
    EXPECT_GT(answered.load(), 20) << "the window answered another thread while the flood went on";
    EXPECT_TRUE(ButtonsShowConnected(window, true));
  });
  EXPECT_GT(relays[0]->counters(LossyUdpRelay::kToClient).injected, 0u);
  EXPECT_TRUE(boxes.empty());
}

// The IC-7610 returns each frame it is sent before its answer, on its LAN as
// on a shared bus; the output box shows both, the monitor marks the first.
TEST_F(NetworkRadioTest, TheRadiosEchoIsShownAndMarkedInTheMonitor) {
  RadioOnTheNetwork radio({"--echo"});
  ASSERT_TRUE(radio.simulator.ready());
  typed = {PASSWORD};
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Connect(window, "COM12");
    ASSERT_TRUE(ButtonsShowConnected(window, true));
    SendCommand(window, "03");
    ASSERT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == ECHO_THEN_REPLY; }))
        << Text(window, IDC_OUTPUT);
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    ASSERT_TRUE(PumpUntil([&] { return MonitorCount(monitor) >= 3; }));
    EXPECT_EQ(MonitorColumn(monitor, KIND), (std::vector<std::string>{"comando", "eco", "risposta"}))
        << Joined(MonitorLines(monitor));
  });
}

// A radio on the network has no line speed: "Cerca radio" asks it once.
TEST_F(NetworkRadioTest, CercaRadioAsksARadioOnTheNetworkOnceAndNamesItsModelAndAddress) {
  RadioOnTheNetwork radio({"--model", "A4"});
  ASSERT_TRUE(radio.simulator.ready());
  typed = {PASSWORD};
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    const auto lines = Scan(window, monitor, LAN_PORT);
    EXPECT_EQ(lines, std::vector<std::string>{"in rete: IC-705 (ID A4h) all'indirizzo A4h, senza eco"})
        << Joined(lines);
    const auto log = MonitorLines(monitor);
    const auto asked = std::ranges::count_if(log, [](const std::string& line) {
      return Columns(line)[KIND] == "comando" && Columns(line)[BYTES] == READ_ID_SENT;
    });
    EXPECT_EQ(asked, 1) << Joined(log);
    Click(monitor, IDC_MONITOR_USE);
    EXPECT_EQ(Text(window, IDC_BYTE2), "A4");
    EXPECT_TRUE(ButtonsShowConnected(window, false));
  });
  EXPECT_EQ(prompts.size(), 1u);
}

// The password the user types is the radio's secret: no trace, no file of
// the configuration folder (the settings, the port map, the port numbers) and
// no saved monitor log holds it, refused or accepted.
TEST_F(NetworkRadioTest, ThePasswordReachesNoFileNoTraceAndNoSavedLog) {
  RadioOnTheNetwork radio;
  ASSERT_TRUE(radio.simulator.ready());
  const std::string refused = "refused-pass-9";
  typed = {refused, PASSWORD};
  const std::filesystem::path saved = home.dir.path() / "monitor.txt";
  ui::SetSaveFileDialogHandler([&](const ui::SaveFileDialogCall&) { return saved.string(); });
  const varnel::test::ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
  ::testing::internal::CaptureStderr();
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Connect(window, "COM12");  // refused
    Click(window, IDC_CONNECT);
    ASSERT_TRUE(ButtonsShowConnected(window, true));
    SendCommand(window, "03");
    ASSERT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }));
    Click(window, IDC_MONITOR);
    Click(dialog.Monitor(), IDC_MONITOR_SAVE);
  });
  const std::string traced = ::testing::internal::GetCapturedStderr();
  ui::SetSaveFileDialogHandler(nullptr);
  EXPECT_NE(traced.find("non accettati dalla radio"), std::string::npos) << "the refusal is traced:\n"
                                                                         << traced;
  ASSERT_TRUE(std::filesystem::exists(saved));
  std::vector<std::filesystem::path> files{saved};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.path()))
    if (entry.is_regular_file()) files.push_back(entry.path());
  for (const std::string& secret : {refused, std::string(PASSWORD)}) {
    EXPECT_EQ(traced.find(secret), std::string::npos) << "in the trace";
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(content.find(secret), std::string::npos) << file;
    }
  }
}

class RadioGoodbyeTest : public NetworkRadioTest, public ::testing::WithParamInterface<EndingWay> {};

// However the program ends while connected, the radio is told goodbye (CI-V
// closed, token removed, disconnected) and frees the session at once, instead
// of holding it for a minute and refusing the next login.
TEST_P(RadioGoodbyeTest, EveryWayOfEndingTellsTheRadioGoodbye) {
  RadioOnTheNetwork radio;
  ASSERT_TRUE(radio.simulator.ready());
  typed = {PASSWORD};
  bool connected = false;
  ui::SetModalDialogHandler([&](HWND window) {
    ui::ProcessPendingEvents();
    Connect(window, "COM12");
    connected = ButtonsShowConnected(window, true);
    EndProgram(window, GetParam());
  });
  app.InitInstance();
  ASSERT_TRUE(connected) << radio.simulator.StderrText();
  ASSERT_TRUE(radio.simulator.WaitForStderr("\": disconnected")) << radio.simulator.StderrText();
  const std::string log = radio.simulator.StderrText();
  std::size_t at = 0;
  for (const char* step : {"CI-V closed", "token removed", "disconnected"}) {
    at = log.find(step, at);
    EXPECT_NE(at, std::string::npos) << step << " in\n" << log;
  }
  EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, RadioGoodbyeTest,
                         ::testing::Values(EndingWay::kChiudi, EndingWay::kEscape, EndingWay::kEnter,
                                           EndingWay::kCloseBox, EndingWay::kSigterm),
                         [](const ::testing::TestParamInfo<EndingWay>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
