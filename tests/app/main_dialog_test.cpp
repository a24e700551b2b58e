// Varnel as a whole, headless: the main dialog on the real window system,
// the profile in a private configuration folder, and the simulated CI-V
// transceiver on a pseudo-terminal at the other end of the line (or behind
// ser2net, for a port on another computer).
#include "varnel_app_test.h"

namespace {

// --- start-up and the profile ---------------------------------------------------

TEST_F(VarnelTest, FirstStartShowsTheDefaultsAndCreatesTheEmptySetupKey) {
  bool checked = false;
  ui::SetModalDialogHandler([&](HWND dialog) {
    EXPECT_EQ(SelectedText(dialog, IDC_BAUD), "19200");
    EXPECT_EQ(SelectedText(dialog, IDC_PARITY), "N");
    EXPECT_EQ(SelectedText(dialog, IDC_RTS), "ON");
    EXPECT_EQ(SelectedText(dialog, IDC_DTR), "ON");
    EXPECT_EQ(Text(dialog, IDC_DATA_BITS), "8");
    EXPECT_EQ(Text(dialog, IDC_STOP_BITS), "1");
    EXPECT_EQ(Text(dialog, IDC_BYTE0), "FF");
    EXPECT_EQ(Text(dialog, IDC_BYTE1), "FF");
    EXPECT_EQ(Text(dialog, IDC_BYTE2), "88");
    EXPECT_EQ(Text(dialog, IDC_BYTE3), "E0");
    EXPECT_EQ(Text(dialog, IDC_COMMAND), "03");
    EXPECT_EQ(SelectedText(dialog, IDC_PORT_NAMES), "COM1");
    EXPECT_EQ(Selection(dialog, IDC_PORT_LIST), 0);
    EXPECT_TRUE(ButtonsShowConnected(dialog, false));
    checked = true;
    ::EndDialog(dialog, IDCANCEL);
  });

  // The whole start-up: framework, profile key, modal run, end.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(checked);

  HKEY setup = nullptr;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, SETUP_KEY, 0, KEY_READ, &setup), ERROR_SUCCESS);
  char name[64];
  DWORD nameSize = sizeof name;
  EXPECT_EQ(::RegEnumValueA(setup, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            static_cast<LONG>(ERROR_NO_MORE_ITEMS));
  ::RegCloseKey(setup);
}

TEST_F(VarnelTest, SettingsSurviveARestart) {
  Run([&](HWND dialog) {
    Choose(dialog, IDC_PORT_LIST, UNMAPPED_PORT - 1);
    Choose(dialog, IDC_BAUD, 3);    // 4800
    Choose(dialog, IDC_PARITY, 1);  // O
    Choose(dialog, IDC_RTS, 0);     // OFF
    Choose(dialog, IDC_DTR, 0);
    SetText(dialog, IDC_DATA_BITS, "7");
    SetText(dialog, IDC_STOP_BITS, "2");
    SetText(dialog, IDC_BYTE0, "FE");
    SetText(dialog, IDC_BYTE3, "E1");
    SetText(dialog, IDC_COMMAND, "0304");
    Click(dialog, IDC_CONNECT);  // saves everything, whether or not the port opens
  });

  // What a new run reads is what the profile file holds.
  std::ifstream file(home.dir.path() / "varnel" / "user-registry.reg");
  std::stringstream stored;
  stored << file.rdbuf();
  EXPECT_NE(stored.str().find("\"Baud\"=\"4800\""), std::string::npos) << stored.str();

  Run([&](HWND dialog) {
    EXPECT_EQ(SelectedText(dialog, IDC_PORT_NAMES), "COM7");
    EXPECT_EQ(Selection(dialog, IDC_PORT_LIST), UNMAPPED_PORT - 1);
    EXPECT_EQ(SelectedText(dialog, IDC_BAUD), "4800");
    EXPECT_EQ(SelectedText(dialog, IDC_PARITY), "O");
    EXPECT_EQ(SelectedText(dialog, IDC_RTS), "OFF");
    EXPECT_EQ(SelectedText(dialog, IDC_DTR), "OFF");
    EXPECT_EQ(Text(dialog, IDC_DATA_BITS), "7");
    EXPECT_EQ(Text(dialog, IDC_STOP_BITS), "2");
    EXPECT_EQ(Text(dialog, IDC_BYTE0), "FE");
    EXPECT_EQ(Text(dialog, IDC_BYTE3), "E1");
    EXPECT_EQ(Text(dialog, IDC_COMMAND), "0304");
  });
}

TEST_F(VarnelTest, UnexpectedStoredValuesAreTakenAsTheyAre) {
  StoreInt("RTS", 2);
  StoreInt("PortaModo", 5);
  StoreText("Parita", "e");    // matched as a prefix, without regard to case
  StoreText("Baud", "38400");  // no such item
  StoreText("Porta", "COM7");
  Run([&](HWND dialog) {
    EXPECT_EQ(Selection(dialog, IDC_RTS), -1);
    EXPECT_EQ(SelectedText(dialog, IDC_PARITY), "E");
    EXPECT_EQ(Selection(dialog, IDC_BAUD), -1);
    Click(dialog, IDC_CONNECT);
  });
  EXPECT_EQ(StoredInt("RTS"), -1);
  EXPECT_EQ(StoredInt("PortaModo"), 5);  // written back exactly as read
  EXPECT_EQ(StoredText("Baud"), "");
  EXPECT_EQ(StoredText("Parita"), "E");
}

TEST_F(VarnelTest, LettersInTheDataBitsBoxGiveTheMessageAndAPartialSave) {
  StoreText("Porta", "COM7");
  Run([&](HWND dialog) {
    Choose(dialog, IDC_BAUD, 4);  // 9600: exchanged before the data bits
    Choose(dialog, IDC_RTS, 0);   // not part of the exchange: always saved
    SetText(dialog, IDC_DATA_BITS, "otto");
    Choose(dialog, IDC_PARITY, 2);  // exchanged after the data bits: not saved
    SetText(dialog, IDC_BYTE0, "AA");
    Click(dialog, IDC_CONNECT);
  });
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Immettere un valore integer.");
  EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(StoredText("Baud"), "9600");
  EXPECT_EQ(StoredInt("RTS"), 0);
  EXPECT_EQ(StoredInt("Bit"), 8);
  EXPECT_EQ(StoredText("Parita"), "N");
  EXPECT_EQ(StoredText("Porta"), "COM7");
  EXPECT_EQ(StoredText("Byte0"), "FF");
}

TEST_F(VarnelTest, UnusablePortsConfLinesAreToldOnceWhenTheWindowAppears) {
  std::filesystem::create_directories(varnel::posix::PinFilePath().parent_path());
  std::ofstream(varnel::posix::PinFilePath()) << "COM3 = /dev/null\nCOM4 /dev/null\nCOM5 = dev/null\n";
  ::testing::internal::CaptureStderr();
  Run([&](HWND dialog) {
    ASSERT_EQ(boxes.size(), 1u) << "shown as the window appears";
    Choose(dialog, IDC_PORT_LIST, 0);  // the lists are read again: nothing new to tell
  });
  const std::string told = ::testing::internal::GetCapturedStderr();
  const std::string file = varnel::posix::PinFilePath().string();
  EXPECT_NE(told.find(file + ": line 2: "), std::string::npos) << told;
  EXPECT_NE(told.find(file + ": line 3: "), std::string::npos) << told;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(file), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("(2, 3)"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
}

TEST_F(VarnelTest, AStoredCommandLongerThan32767CharactersIsKeptWhole) {
  const std::string command(40000, '3');
  StoreText("Comando", command.c_str());
  Run([&](HWND dialog) {
    EXPECT_EQ(Text(dialog, IDC_COMMAND), command);
    Click(dialog, IDC_CONNECT);  // saves the settings (and fails: COM1 has no device here)
  });
  EXPECT_EQ(StoredText("Comando"), command);
}

// --- connecting -------------------------------------------------------------------

TEST_F(VarnelTest, ConnectingToAPortWithoutADeviceShowsTheErrorAndStaysDisconnected) {
  ASSERT_FALSE(varnel::posix::DevicePathForComNumber(UNMAPPED_PORT)) << "COM7 has a device on this machine";
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Choose(window, IDC_PORT_LIST, UNMAPPED_PORT - 1);
    Click(window, IDC_CONNECT);
    EXPECT_TRUE(ButtonsShowConnected(window, false));
    EXPECT_EQ(dialog.State(), PortState::kClosed);
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Errore nell'aprire la porta 7\nDispositivo non trovato: nessun dispositivo seriale \xE8 "
            "assegnato a COM7");
  EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
}

// The open-error box's second line: why, on which device, what to do.
struct OpenFailureReason {
  const char* name;
  const char* device;  // pinned as the port; empty: a pseudo-terminal another program holds
  const char* secondLine;
};

class OpenFailureReasonTest : public VarnelTest, public ::testing::WithParamInterface<OpenFailureReason> {};

TEST_P(OpenFailureReasonTest, IsTheSecondLineOfTheOpenErrorBox) {
  const OpenFailureReason& reason = GetParam();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string device = reason.device;
  int otherProgram = -1;
  if (device.empty()) {
    device = ::ptsname(master);
    otherProgram = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(otherProgram, 0);
    ASSERT_EQ(::flock(otherProgram, LOCK_EX | LOCK_NB), 0);
  }
  const auto number = varnel::posix::PinToFreeComNumber(device, "");
  ASSERT_TRUE(number);
  ASSERT_LE(*number, 50);
  Run([&](HWND dialog) {
    Choose(dialog, IDC_PORT_LIST, *number - 1);
    Click(dialog, IDC_CONNECT);
    EXPECT_TRUE(ButtonsShowConnected(dialog, false));
  });
  ASSERT_EQ(boxes.size(), 1u);
  std::string expected = reason.secondLine;
  expected.replace(expected.find('@'), 1, device);
  EXPECT_EQ(boxes[0].text, "Errore nell'aprire la porta " + std::to_string(*number) + "\n" + expected);
  if (otherProgram >= 0) ::close(otherProgram);
  ::close(master);
}

INSTANTIATE_TEST_SUITE_P(
    Connect, OpenFailureReasonTest,
    ::testing::Values(OpenFailureReason{"HeldByAnotherProgram", "", "Porta in uso da un altro programma (@)"},
                      OpenFailureReason{"DevNull", "/dev/null", "@ non \xE8 una porta seriale"},
                      OpenFailureReason{"Ptmx", "/dev/ptmx", "@ non \xE8 una porta seriale"}),
    [](const auto& info) { return std::string(info.param.name); });

// Stored settings the line cannot take: "Connetti" gives the open-error box
// and leaves nothing open, instead of a window that says connected.
struct UnusableLineSetting {
  const char* name;
  const char* baud;
  int dataBits;
  int stopBits;
};

class UnusableLineSettingTest : public VarnelTest,
                                public ::testing::WithParamInterface<UnusableLineSetting> {};

TEST_P(UnusableLineSettingTest, ConnectShowsTheOpenErrorAndLeavesThePortFree) {
  const UnusableLineSetting& setting = GetParam();
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  const int portNumber = PortNumberFromName(simulator.portName().c_str());
  StoreText("Baud", setting.baud);
  StoreInt("Bit", setting.dataBits);
  StoreInt("Stop", setting.stopBits);
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Connect(window, simulator.portName());
    EXPECT_TRUE(ButtonsShowConnected(window, false));
    EXPECT_EQ(dialog.State(), PortState::kClosed);
  });
  ASSERT_EQ(boxes.size(), 1u);
  const std::string firstLine = "Errore nell'aprire la porta " + std::to_string(portNumber);
  EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find('\n')), firstLine);
  EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
  const std::string device = "\\\\.\\COM" + std::to_string(portNumber);
  HANDLE again =
      CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port was left open";
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

INSTANTIATE_TEST_SUITE_P(Connect, UnusableLineSettingTest,
                         ::testing::Values(UnusableLineSetting{"BaudMatchingNoListItem", "veloce", 8, 1},
                                           UnusableLineSetting{"DataBits0", "9600", 0, 1},
                                           UnusableLineSetting{"DataBits9", "9600", 9, 1},
                                           UnusableLineSetting{"StopBits3", "9600", 8, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VarnelTest, AStoredPortNoLongerListedLeavesNoSelectionAndConnectMeetsTheInvalidArgument) {
  StoreText("Porta", "COM99");
  Run([&](HWND dialog) {
    EXPECT_EQ(Selection(dialog, IDC_PORT_LIST), -1);
    EXPECT_EQ(Selection(dialog, IDC_PORT_NAMES), -1);
    Click(dialog, IDC_CONNECT);
    EXPECT_TRUE(ButtonsShowConnected(dialog, false));
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Parametro non corretto.");
  EXPECT_EQ(StoredText("Porta"), "");  // the settings were written before the error
}

TEST_F(VarnelTest, TheSimulatorIsListedWithItsFriendlyName) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  Run([&](HWND dialog) {
    Choose(dialog, IDC_PORT_LIST, PortNumberFromName(simulator.portName().c_str()) - 1);
    EXPECT_EQ(SelectedText(dialog, IDC_PORT_NAMES), simulator.portName());
    const std::string shown = SelectedText(dialog, IDC_PORT_LIST);
    EXPECT_EQ(shown.rfind(simulator.portName() + " - Simulated CI-V transceiver", 0), 0u) << shown;
    EXPECT_EQ(shown.back(), ' ');
  });
}

// --- commands and replies ---------------------------------------------------------

TEST_F(VarnelTest, AReplyAppearsAsOneLineOfHex) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  Run([&](HWND dialog) {
    Connect(dialog, simulator.portName());
    ASSERT_TRUE(ButtonsShowConnected(dialog, true));
    SendCommand(dialog, "03");
    EXPECT_TRUE(PumpUntil([&] { return Text(dialog, IDC_OUTPUT) == FREQUENCY_REPLY; }))
        << Text(dialog, IDC_OUTPUT);
  });
  EXPECT_EQ(StoredText("Byte2"), "94");
  EXPECT_EQ(StoredText("Comando"), "03");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(VarnelTest, ANegativeAcknowledgementIsNotShown) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg observed;
  Run(observed, [&](HWND dialog) {
    Connect(dialog, simulator.portName());
    SendCommand(dialog, "0599");  // a frequency that is no BCD: the radio answers FA
    // The NG has reached the window's side before the next command's purge
    // could drop it; the later reply shows that everything before it was handled.
    ASSERT_TRUE(PumpUntil([&] { return TrafficHolds(observed.Session(), varnel::civ::EntryKind::kNg); }));
    SendCommand(dialog, "03");
    EXPECT_TRUE(PumpUntil([&] { return Text(dialog, IDC_OUTPUT).find("FD\r\n") != std::string::npos; }));
    EXPECT_EQ(Text(dialog, IDC_OUTPUT), FREQUENCY_REPLY);
  });
}

// The echo comes in before the window has taken anything: each of the two
// frames is still shown on a line of its own, with nothing in front of it.
TEST_F(VarnelTest, EchoAndReplyAreTwoExactLinesEveryTime) {
  SimulatorProcess simulator({"--echo"});
  ASSERT_TRUE(simulator.ready());
  Run([&](HWND dialog) {
    Connect(dialog, simulator.portName());
    std::string expected;
    for (int press = 1; press <= 10; ++press) {
      SendCommand(dialog, "03");
      expected += ECHO_THEN_REPLY;
      ASSERT_TRUE(PumpUntil([&] { return Text(dialog, IDC_OUTPUT).size() >= expected.size(); }))
          << "press " << press;
      ASSERT_EQ(Text(dialog, IDC_OUTPUT), expected) << "press " << press;
    }
  });
}

// A radio that talks all the time (here a stream of data frames) while the
// operator sends: the purge before each write races the reads, and the port
// must keep working through every race. Each "Invia" gets its reply.
TEST_F(VarnelTest, AStreamingRadioAnswersEveryCommand) {
  SimulatorProcess simulator({"--stream", "11", "--rate", "20000"});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg observed;
  Run(observed, [&](HWND dialog) {
    Connect(dialog, simulator.portName());
    for (std::size_t press = 1; press <= 60; ++press) {
      SendCommand(dialog, "03");
      ASSERT_TRUE(PumpUntil([&] { return Occurrences(Text(dialog, IDC_OUTPUT), FREQUENCY_REPLY) >= press; }))
          << "press " << press;
    }
    EXPECT_EQ(observed.portErrors, 0);
  });
}

// The one change from the original behaviour: a command that does not fit the
// frame is refused with a message instead of being sent cut short.
TEST_F(VarnelTest, ACommandTooLongForTheFrameIsRefusedWithAMessage) {
  SimulatorProcess simulator({"--echo"});
  ASSERT_TRUE(simulator.ready());
  Run([&](HWND dialog) {
    Connect(dialog, simulator.portName());
    SendCommand(dialog, std::string(2 * 252, '0'));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("troppo lungo"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    SendCommand(dialog, "03");  // the echo shows what went on the line
    EXPECT_TRUE(PumpUntil([&] { return Text(dialog, IDC_OUTPUT) == ECHO_THEN_REPLY; }))
        << Text(dialog, IDC_OUTPUT);
  });
}

TEST_F(VarnelTest, APortEventBringsAWindowMovedOffTheScreenBack) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  Run([&](HWND dialog) {
    RECT frame{};
    ::GetWindowRect(dialog, &frame);
    ::MoveWindow(dialog, -200, -150, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    Connect(dialog, simulator.portName());
    SendCommand(dialog, "03");
    EXPECT_TRUE(PumpUntil([&] {
      ::GetWindowRect(dialog, &frame);
      return frame.left >= 0 && frame.top >= 0;
    }));
  });
}

// --- the first run prepared by scripts/run --------------------------------------

struct SeedRun {
  std::optional<int> exitCode;
  std::string printed;
};

// scripts/seed-profile, the seeding scripts/run does, in this test's environment.
SeedRun SeedProfile(const std::string& portName) {
  const char* sourceDir = std::getenv("VARNEL_SOURCE_DIR");
  const std::string script = std::string(sourceDir != nullptr ? sourceDir : ".") + "/scripts/seed-profile";
  varnel::test::ChildProcess seed(varnel::test::FindOnPath("bash").value_or("/bin/bash"), {script, portName});
  SeedRun run;
  run.printed = seed.ReadAll();
  run.exitCode = seed.WaitForExit();
  return run;
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(VarnelTest, AfterTheRunScriptsFirstRunSeedingConnettiAndInviaAloneShowTheFrequency) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  const SeedRun seed = SeedProfile(simulator.portName());
  ASSERT_EQ(seed.exitCode, 0);
  ASSERT_EQ(seed.printed, UserRegistryFile().string() + "\n");
  const std::string seeded = FileText(UserRegistryFile());
  const auto parsed = varnel::posix::ParseRegistryText(seeded, "HKEY_CURRENT_USER");
  ASSERT_TRUE(parsed.root) << parsed.error;
  EXPECT_EQ(varnel::posix::FormatRegistryText(*parsed.root, "HKEY_CURRENT_USER"), seeded)
      << "not as Varnel writes it";

  bool replied = false;
  ui::SetModalDialogHandler([&](HWND dialog) {
    ui::ProcessPendingEvents();
    ui::ClickControl(Item(dialog, IDC_CONNECT));
    EXPECT_TRUE(ButtonsShowConnected(dialog, true));
    ui::ClickControl(Item(dialog, IDC_SEND));
    replied = PumpUntil([&] { return Text(dialog, IDC_OUTPUT) == FREQUENCY_REPLY; });
    EXPECT_TRUE(replied) << Text(dialog, IDC_OUTPUT);
    ::EndDialog(dialog, IDCANCEL);
  });
  app.InitInstance();  // the program's whole start-up
  EXPECT_TRUE(replied);
  EXPECT_TRUE(boxes.empty());
  // What "Connetti" and "Invia" saved changed nothing: the seed holds each of
  // the thirteen values as Varnel itself stores it.
  EXPECT_EQ(FileText(UserRegistryFile()), seeded);
}

TEST_F(VarnelTest, TheFirstRunSeedingNeverTouchesAnExistingProfile) {
  const std::string profiles[] = {
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrel\\Varnel\\Setup]\n\"Porta\"=\"COM7\"\n",
      "",                        // empty: Varnel reads it as an empty profile
      "not a profile at all\n",  // unparsable: Varnel keeps it aside, so must the seeding
  };
  std::filesystem::create_directories(UserRegistryFile().parent_path());
  for (const std::string& existing : profiles) {
    SCOPED_TRACE(existing);
    std::ofstream(UserRegistryFile(), std::ios::binary) << existing;
    const SeedRun seed = SeedProfile("COM3");
    EXPECT_EQ(seed.exitCode, 0);
    EXPECT_EQ(seed.printed, "");
    EXPECT_EQ(FileText(UserRegistryFile()), existing);
  }
}

// The seed goes where Varnel looks: $XDG_CONFIG_HOME/varnel, or
// $HOME/.config/varnel when that is empty.
TEST_F(VarnelTest, TheFirstRunSeedingWritesWhereVarnelReads) {
  for (const bool xdgConfigHomeSet : {true, false}) {
    varnel::test::ScopedTempDir root;
    varnel::test::ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdgConfigHomeSet ? (root.path() / "xdg").string() : "");
    varnel::test::ScopedEnv homeEnv("HOME", (root.path() / "home").string());
    SCOPED_TRACE(UserRegistryFile().string());
    const SeedRun seed = SeedProfile("COM3");
    EXPECT_EQ(seed.exitCode, 0);
    EXPECT_EQ(seed.printed, UserRegistryFile().string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(UserRegistryFile()));
  }
}

// --- disconnecting ------------------------------------------------------------------

TEST_F(VarnelTest, DisconnectThenConnectOpensANewPort) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    const std::size_t handlesBefore = varnel::posix::OpenHandleCount();
    Connect(window, simulator.portName());
    ASSERT_EQ(dialog.State(), PortState::kOpen);
    // A frame notification of this port still queued when it is closed must
    // not take bytes out of the next port's ring (it would show as 00 pairs).
    ::PostMessageA(window, UM_PORT_FRAME, 0, 6);
    Click(window, IDC_DISCONNECT);
    EXPECT_EQ(dialog.State(), PortState::kClosed);
    EXPECT_TRUE(ButtonsShowConnected(window, false));
    EXPECT_TRUE(AllPortHandlesClosed(handlesBefore));

    Click(window, IDC_CONNECT);
    ASSERT_EQ(dialog.State(), PortState::kOpen);
    EXPECT_TRUE(ButtonsShowConnected(window, true));
    SendCommand(window, "03");
    EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }))
        << Text(window, IDC_OUTPUT);
  });
}

TEST_F(VarnelTest, TheCloseBoxWhileConnectedClosesThePortBeforeTheWindowEnds) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg dialog;
  std::size_t handlesBefore = 0;
  const INT_PTR result = Run(
      dialog,
      [&](HWND window) {
        handlesBefore = varnel::posix::OpenHandleCount();
        Connect(window, simulator.portName());
        ASSERT_EQ(dialog.State(), PortState::kOpen);
        ui::PressCloseBox(window);
      },
      /*scenarioEndsIt=*/true);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dialog.State(), PortState::kClosed);
  EXPECT_TRUE(AllPortHandlesClosed(handlesBefore));
}

TEST_F(VarnelTest, TheRadioVanishingWhileConnectedLeavesAWorkingWindow) {
  std::optional<SimulatorProcess> simulator(std::in_place, std::vector<std::string>{});
  ASSERT_TRUE(simulator->ready());
  const std::string portName = simulator->portName();
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Connect(window, portName);
    SendCommand(window, "03");
    ASSERT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }));

    simulator.reset();  // the far end of the line goes away
    ASSERT_TRUE(PumpUntil([&] { return dialog.portErrors >= 1; }));
    Click(window, IDC_DISCONNECT);  // the teardown still works
    ui::ProcessPendingEvents();
    EXPECT_LE(dialog.portErrors, 2) << "a vanished device must not flood the window";
    EXPECT_TRUE(ButtonsShowConnected(window, false));

    // The radio is back (on a new pseudo-terminal, under the same COM number).
    simulator.emplace(std::vector<std::string>{});
    ASSERT_TRUE(simulator->ready());
    ASSERT_EQ(simulator->portName(), portName);
    Click(window, IDC_CONNECT);
    ASSERT_TRUE(ButtonsShowConnected(window, true));
    SendCommand(window, "03");
    const std::string twice = std::string(FREQUENCY_REPLY) + FREQUENCY_REPLY;
    EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == twice; })) << Text(window, IDC_OUTPUT);
  });
}

// --- a radio on another computer ---------------------------------------------------

constexpr int NETWORK_PORT = 9;

// The simulator's pseudo-terminal served by ser2net, and COM9 pinned to it.
struct RadioBehindSer2net {
  explicit RadioBehindSer2net(bool traced = false) : server(simulator.ptyPath(), traced) {
    varnel::test::PinNetworkPort(NETWORK_PORT, server.Address(), "Radio in the shack");
  }
  bool ready() const { return simulator.ready() && server.ready(); }
  SimulatorProcess simulator{std::vector<std::string>{}};
  varnel::test::Ser2netProcess server;
};

// The flags of the last line settings ser2net put on its device, from its
// ioctl calls: "B4800", "CS7", "PARENB", ...
std::vector<std::string> LastLineFlags(const std::string& trace) {
  const std::size_t call = trace.rfind("TCSETS");
  if (call == std::string::npos) return {};
  const std::size_t start = trace.find("c_cflag=", call);
  if (start == std::string::npos) return {};
  const std::size_t end = trace.find_first_of(",}", start);
  std::vector<std::string> flags;
  std::istringstream text(trace.substr(start + 8, end - start - 8));
  for (std::string flag; std::getline(text, flag, '|');) flags.push_back(flag);
  return flags;
}

bool HasFlag(const std::vector<std::string>& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

TEST_F(VarnelTest, ANetworkPortIsListedWithItsNameAndAddress) {
  varnel::test::PinNetworkPort(NETWORK_PORT, "rfc2217://shack-pi:4001", "IC-7300 in the shack");
  varnel::test::PinNetworkPort(NETWORK_PORT + 1, "tcp://shack-pi:4002");
  Run([&](HWND dialog) {
    Choose(dialog, IDC_PORT_LIST, NETWORK_PORT - 1);
    EXPECT_EQ(
        SelectedText(dialog, IDC_PORT_LIST).rfind("COM9 - IC-7300 in the shack (rfc2217://shack-pi:4001)", 0),
        0u)
        << SelectedText(dialog, IDC_PORT_LIST);
    Choose(dialog, IDC_PORT_LIST, NETWORK_PORT);
    EXPECT_EQ(SelectedText(dialog, IDC_PORT_LIST)
                  .rfind("COM10 - Network serial port, raw TCP (tcp://shack-pi:4002)", 0),
              0u)
        << SelectedText(dialog, IDC_PORT_LIST);
  });
}

TEST_F(VarnelTest, AReplyComesBackThroughSer2net) {
  ASSERT_TRUE(varnel::test::Ser2netProcess::Installed()) << "ser2net is not installed (scripts/install-deps)";
  RadioBehindSer2net radio;
  ASSERT_TRUE(radio.ready());
  Run([&](HWND dialog) {
    Connect(dialog, "COM9");
    ASSERT_TRUE(ButtonsShowConnected(dialog, true));
    SendCommand(dialog, "03");
    EXPECT_TRUE(PumpUntil([&] { return Text(dialog, IDC_OUTPUT) == FREQUENCY_REPLY; }))
        << Text(dialog, IDC_OUTPUT);
  });
  EXPECT_TRUE(boxes.empty());
}

// A pseudo-terminal keeps the speed and the stop bits it is given; it forces
// 8 data bits and no parity, so those are read from what ser2net asked of it.
TEST_F(VarnelTest, TheLineSettingsReachTheDeviceBehindSer2net) {
  ASSERT_TRUE(varnel::test::Ser2netProcess::Installed()) << "ser2net is not installed (scripts/install-deps)";
  ASSERT_TRUE(varnel::test::FindOnPath("strace")) << "strace is not installed (scripts/install-deps)";
  struct Case {
    int baudIndex;
    speed_t speed;
    const char* speedFlag;
    int parityIndex;
    const char* dataBits;
    const char* stopBits;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {3, B4800, "B4800", 1, "7", "2", {"CS7", "PARENB", "PARODD", "CSTOPB"}, {"CMSPAR"}},
      {4, B9600, "B9600", 3, "8", "1", {"CS8", "PARENB", "PARODD", "CMSPAR"}, {"CSTOPB"}},
      {1, B1200, "B1200", 4, "6", "1", {"CS6", "PARENB", "CMSPAR"}, {"PARODD", "CSTOPB"}},
      {5, B19200, "B19200", 2, "8", "2", {"CS8", "PARENB", "CSTOPB"}, {"PARODD", "CMSPAR"}},
  };
  for (const Case& c : cases) {
    RadioBehindSer2net radio(/*traced=*/true);
    ASSERT_TRUE(radio.ready());
    Run([&](HWND dialog) {
      Choose(dialog, IDC_BAUD, c.baudIndex);
      Choose(dialog, IDC_PARITY, c.parityIndex);
      SetText(dialog, IDC_DATA_BITS, c.dataBits);
      SetText(dialog, IDC_STOP_BITS, c.stopBits);
      Connect(dialog, "COM9");
      ASSERT_TRUE(ButtonsShowConnected(dialog, true)) << c.speedFlag;

      std::vector<std::string> flags;
      EXPECT_TRUE(varnel::test::WaitUntil([&] {
        flags = LastLineFlags(radio.server.Trace());
        return HasFlag(flags, c.speedFlag) && HasFlag(flags, c.present.front());
      })) << c.speedFlag
          << ": " << radio.server.Trace();
      for (const std::string& flag : c.present)
        EXPECT_TRUE(HasFlag(flags, flag)) << c.speedFlag << " " << flag;
      for (const std::string& flag : c.absent)
        EXPECT_FALSE(HasFlag(flags, flag)) << c.speedFlag << " " << flag;

      termios kept{};
      const int pty = ::open(radio.simulator.ptyPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(pty, 0);
      ASSERT_EQ(::tcgetattr(pty, &kept), 0);
      ::close(pty);
      EXPECT_EQ(::cfgetospeed(&kept), c.speed) << c.speedFlag;
      EXPECT_EQ((kept.c_cflag & CSTOPB) != 0, std::string(c.stopBits) == "2") << c.speedFlag;
    });
  }
}

// ser2net on a pseudo-terminal has no modem lines to drive, so RTS and DTR are
// checked at a server that records what it is asked.
TEST_F(VarnelTest, RtsAndDtrReachTheServer) {
  using varnel::posix::comport::Setting;
  struct Case {
    int rtsIndex;
    int dtrIndex;
    std::vector<Setting> lines;
  };
  const Case cases[] = {
      {0, 0, {{5, 9}, {5, 12}}},
      {1, 0, {{5, 9}, {5, 11}}},
      {0, 1, {{5, 8}, {5, 12}}},
      {1, 1, {{5, 8}, {5, 11}}},
  };
  for (const Case& c : cases) {
    varnel::test::FakeComPortServer server;
    varnel::test::PinNetworkPort(NETWORK_PORT, varnel::test::LoopbackAddress("rfc2217", server.port()));
    Run([&](HWND dialog) {
      Choose(dialog, IDC_RTS, c.rtsIndex);
      Choose(dialog, IDC_DTR, c.dtrIndex);
      Connect(dialog, "COM9");
      ASSERT_TRUE(ButtonsShowConnected(dialog, true));
    });
    std::vector<Setting> lines;
    for (const Setting& command : server.Commands()) {
      if (varnel::posix::comport::DrivesAModemLine(command)) lines.push_back(command);
    }
    EXPECT_EQ(lines, c.lines) << c.rtsIndex << " " << c.dtrIndex;
  }
}

TEST_F(VarnelTest, Ser2netGoingAwayWhileConnectedGivesOneErrorAndReconnectingWorksWhenItIsBack) {
  ASSERT_TRUE(varnel::test::Ser2netProcess::Installed()) << "ser2net is not installed (scripts/install-deps)";
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  std::optional<varnel::test::Ser2netProcess> server(std::in_place, simulator.ptyPath());
  ASSERT_TRUE(server->ready());
  const int tcpPort = server->port();
  varnel::test::PinNetworkPort(NETWORK_PORT, server->Address());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Connect(window, "COM9");
    SendCommand(window, "03");
    ASSERT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }));

    server->Kill();
    ASSERT_TRUE(PumpUntil([&] { return dialog.portErrors >= 1; }));
    Click(window, IDC_DISCONNECT);
    ui::ProcessPendingEvents();
    EXPECT_LE(dialog.portErrors, 2) << "a lost connection must not flood the window";
    EXPECT_TRUE(ButtonsShowConnected(window, false));

    server.emplace(simulator.ptyPath(), false, tcpPort);
    ASSERT_TRUE(server->ready());
    Click(window, IDC_CONNECT);
    ASSERT_TRUE(ButtonsShowConnected(window, true));
    SendCommand(window, "03");
    const std::string twice = std::string(FREQUENCY_REPLY) + FREQUENCY_REPLY;
    EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == twice; })) << Text(window, IDC_OUTPUT);
  });
}

TEST_F(VarnelTest, ANetworkPortWithNoServerShowsTheOpenErrorBox) {
  const std::string address = varnel::test::LoopbackAddress("rfc2217", varnel::test::FreeLoopbackPort());
  varnel::test::PinNetworkPort(NETWORK_PORT, address);
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Connect(window, "COM9");
    EXPECT_TRUE(ButtonsShowConnected(window, false));
    EXPECT_EQ(dialog.State(), PortState::kClosed);
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Errore nell'aprire la porta 9\nConnessione rifiutata da " + address +
                               ": il server (ser2net) \xE8 avviato?");
  EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
}

// A server that accepts and never answers keeps "Connetti" waiting up to its
// bound. Meanwhile the window answers what it is asked (another thread asks
// for its title and waits, as a clipboard or a screen reader does),
// "Connetti" cannot be pressed again, and Esc or "Chiudi" ends the wait and
// the dialog at once: before the server's time is up, which would show the
// open-error box.
enum class WaitEnder { Escape, Chiudi };

class ConnectWaitTest : public VarnelTest, public ::testing::WithParamInterface<WaitEnder> {};

TEST_P(ConnectWaitTest, TheWindowAnswersWhileAServerSaysNothingAndTheWaitEndsWithTheDialog) {
  varnel::test::FakeComPortServer server(
      varnel::test::Behaviour([](varnel::test::FakeServerBehaviour& b) { b.silent = true; }));
  varnel::test::PinNetworkPort(NETWORK_PORT, varnel::test::LoopbackAddress("rfc2217", server.port()));
  ObservedVarnelDlg dialog;
  std::string title;
  std::string titleWhileWaiting;
  bool connectEnabledWhileWaiting = true;
  std::thread asker;
  const INT_PTR result = Run(
      dialog,
      [&](HWND window) {
        char own[128] = {};
        ::GetWindowTextA(window, own, sizeof own);
        title = own;
        asker = std::thread([&, window] {
          if (!server.WaitFor([&] { return server.Connections() == 1; })) {
            // "Connetti" never reached the server: the dialog ends all the
            // same, so the test fails instead of waiting for ever.
            ui::RunOnWindowThread([window] { ::EndDialog(window, SCENARIO_ENDED); });
            return;
          }
          char asked[128] = {};  // "Connetti" waits now
          ::SendMessageA(window, WM_GETTEXT, sizeof asked, reinterpret_cast<LPARAM>(asked));
          titleWhileWaiting = asked;
          ui::RunOnWindowThread([&, window] {
            connectEnabledWhileWaiting = Enabled(window, IDC_CONNECT);
            if (GetParam() == WaitEnder::Escape)
              ui::PressKey(window, VK_ESCAPE);
            else
              Click(window, IDCANCEL);
          });
        });
        Connect(window, "COM9");  // back once the wait has ended
      },
      /*scenarioEndsIt=*/true);
  asker.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(title.empty());
  EXPECT_EQ(titleWhileWaiting, title);
  EXPECT_FALSE(connectEnabledWhileWaiting);
  EXPECT_TRUE(boxes.empty()) << "the open-error box: the wait went on until the server's time was up";
  EXPECT_EQ(dialog.State(), PortState::kClosed);
}

INSTANTIATE_TEST_SUITE_P(Keys, ConnectWaitTest, ::testing::Values(WaitEnder::Escape, WaitEnder::Chiudi));

// A program that holds the radio's device without a lock would take part of
// every reply: "Connetti" refuses, naming it, and connects once it has ended.
TEST_F(VarnelTest, APortAnotherProgramHoldsIsRefusedNamingItAndConnectsOnceItHasEnded) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string device = ::ptsname(master);
  const auto number = varnel::posix::PinToFreeComNumber(device, "");
  ASSERT_TRUE(number);
  ASSERT_LE(*number, 50);
  varnel::test::DeviceHolder holder(device, "cat");
  const pid_t holderPid = holder.pid();
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Choose(window, IDC_PORT_LIST, *number - 1);
    Click(window, IDC_CONNECT);
    EXPECT_TRUE(ButtonsShowConnected(window, false));
    holder.End();
    Click(window, IDC_CONNECT);
    EXPECT_TRUE(ButtonsShowConnected(window, true));
    Click(window, IDC_DISCONNECT);
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Errore nell'aprire la porta " + std::to_string(*number) +
                               "\nPorta in uso da un altro programma (cat, pid " + std::to_string(holderPid) +
                               ")");
  ::close(master);
}

// "Chiudi", Esc and Enter end the dialog at once; the port is the session's,
// which the program closes after (ProgramEndTest). A process that ends with
// the port still open and its worker running must still end cleanly.
class VarnelEndingTest : public VarnelTest, public ::testing::WithParamInterface<EndingWay> {};

TEST_P(VarnelEndingTest, EndsTheProcessCleanlyWhileConnected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SimulatorProcess simulator({});
        ObservedVarnelDlg dialog;
        const INT_PTR result = Run(
            dialog,
            [&](HWND window) {
              Connect(window, simulator.portName());
              if (dialog.State() != PortState::kOpen) std::_Exit(3);
              EndProgram(window, GetParam());
            },
            /*scenarioEndsIt=*/true);
        const INT_PTR expected = GetParam() == EndingWay::kEnter ? IDOK : IDCANCEL;
        std::exit(result == expected ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, VarnelEndingTest,
                         ::testing::Values(EndingWay::kChiudi, EndingWay::kEscape, EndingWay::kEnter));

// --- the monitor --------------------------------------------------------------------

TEST_F(VarnelTest, TheMonitorOpensComesForwardAndClosesWithoutTouchingTheConnection) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);  // not connected yet
    const HWND monitor = dialog.Monitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(::IsWindowVisible(monitor));
    char title[64] = {};
    ::GetWindowTextA(monitor, title, sizeof title);
    EXPECT_STREQ(title, "Monitor CI-V");
    Click(window, IDC_MONITOR);
    EXPECT_EQ(dialog.Monitor(), monitor) << "the open monitor is brought forward, not opened twice";

    Connect(window, simulator.portName());
    SendCommand(window, "03");
    ASSERT_TRUE(PumpUntil([&] { return MonitorColumn(monitor, KIND).size() >= 2; }));
    EXPECT_EQ(MonitorColumn(monitor, KIND), (std::vector<std::string>{"comando", "risposta"}));
    EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }));

    ui::PressCloseBox(monitor);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(monitor) && dialog.Monitor() == nullptr; }));
    EXPECT_TRUE(ButtonsShowConnected(window, true));
    EXPECT_EQ(dialog.State(), PortState::kOpen);
    SendCommand(window, "03");
    EXPECT_TRUE(PumpUntil([&] {
      return Text(window, IDC_OUTPUT) == std::string(FREQUENCY_REPLY) + FREQUENCY_REPLY;
    })) << Text(window, IDC_OUTPUT);

    // Opened again, it shows what crossed while it was closed, then what comes.
    Click(window, IDC_MONITOR);
    ASSERT_NE(dialog.Monitor(), nullptr);
    EXPECT_EQ(MonitorColumn(dialog.Monitor(), KIND),
              (std::vector<std::string>{"comando", "risposta", "comando", "risposta"}));
    SendCommand(window, "04");
    EXPECT_TRUE(PumpUntil([&] { return MonitorColumn(dialog.Monitor(), KIND).size() == 6; }));
    EXPECT_NE(MonitorColumn(dialog.Monitor(), MEANING)[5].find("modo"), std::string::npos)
        << MonitorLines(dialog.Monitor())[5];

    // A named command goes into the main window's command box.
    ui::ChooseComboItem(Item(dialog.Monitor(), IDC_MONITOR_COMMANDS), 2);
    EXPECT_EQ(Text(window, IDC_COMMAND), "1900");
    Click(window, IDC_DISCONNECT);
    EXPECT_NE(dialog.Monitor(), nullptr) << "disconnecting leaves the monitor open";
  });
  EXPECT_TRUE(boxes.empty());
}

// What the monitor shows of one command, and what the output box shows of it
// meanwhile: the monitor adds to the output box, it never changes it.
struct MonitorScenario {
  const char* name;
  std::vector<std::string> simulatorArgs;
  const char* radio;  // header byte 2: the address the command goes to
  const char* command;
  std::vector<std::string> kinds;  // the monitor's entries, in order
  std::string output;              // the output box afterwards
  std::string lastMeaning;         // part of the last entry's meaning, in the window's character set
};

void PrintTo(const MonitorScenario& scenario, std::ostream* out) { *out << scenario.name; }

class MonitorScenarioTest : public VarnelTest, public ::testing::WithParamInterface<MonitorScenario> {};

TEST_P(MonitorScenarioTest, ShowsEveryFrameWithItsKind) {
  const MonitorScenario& scenario = GetParam();
  SimulatorProcess simulator(scenario.simulatorArgs);
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    Connect(window, simulator.portName());
    SendCommand(window, scenario.command, {"FE", "FE", scenario.radio, "E0"});
    ASSERT_TRUE(PumpUntil([&] { return MonitorLines(monitor).size() >= scenario.kinds.size(); }))
        << Joined(MonitorLines(monitor));
    // Anything more would come with the frames already there or within the
    // no-reply timeout, which the entries so far have seen pass or not need.
    EXPECT_EQ(MonitorColumn(monitor, KIND), scenario.kinds) << Joined(MonitorLines(monitor));
    if (scenario.output.empty()) {
      // Nothing to wait for: a later command's reply is, and it must come alone.
      SendCommand(window, "03");
      EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT).find("FD\r\n") != std::string::npos; }));
      EXPECT_EQ(Text(window, IDC_OUTPUT), FREQUENCY_REPLY);
    } else {
      EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == scenario.output; }))
          << Text(window, IDC_OUTPUT);
    }
    const auto lines = MonitorLines(monitor);
    const auto last = lines.begin() + static_cast<std::ptrdiff_t>(scenario.kinds.size()) - 1;
    EXPECT_NE(Columns(*last)[MEANING].find(scenario.lastMeaning), std::string::npos) << *last;
    const auto command = Columns(lines.front());
    EXPECT_EQ(command[FROM], "E0h controller");
    for (std::size_t i = 1; i < scenario.kinds.size(); ++i) {
      const auto entry = Columns(lines[i]);
      EXPECT_FALSE(entry[SINCE_COMMAND].empty()) << lines[i];  // every later entry says how long after
      if (entry[KIND] == "eco") {
        EXPECT_EQ(entry[BYTES], command[BYTES]);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Monitor, MonitorScenarioTest,
                         ::testing::Values(
                             MonitorScenario{
                                 "NgShownInTheMonitorOnly", {}, "94", "0599", {"comando", "NG"}, "", "NG"},
                             MonitorScenario{"EchoBetweenCommandAndReply",
                                             {"--echo"},
                                             "94",
                                             "03",
                                             {"comando", "eco", "risposta"},
                                             ECHO_THEN_REPLY,
                                             "frequenza 14.074.000 MHz"},
                             MonitorScenario{"NobodyAtTheAddressGivesNoReply",
                                             {},
                                             "42",
                                             "03",
                                             {"comando", "nessuna risposta"},
                                             "",
                                             "velocit\xE0"},
                             MonitorScenario{"TransceiveBroadcastIsUnsolicited",
                                             {"--transceive"},
                                             "94",
                                             "050000101400",
                                             {"comando", "OK", "non richiesto"},
                                             "FEFEE094FBFD\r\nFEFE0094000000101400FD\r\n",
                                             "14.100.000 MHz"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VarnelTest, TheMonitorCopiesTheSelectedEntriesAndSavesThemAllUnderAHeader) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  const std::filesystem::path saved = home.dir.path() / "monitor.txt";
  std::vector<ui::SaveFileDialogCall> saveDialogs;
  ui::SetSaveFileDialogHandler([&](const ui::SaveFileDialogCall& call) -> std::optional<std::string> {
    saveDialogs.push_back(call);
    return saved.string();
  });
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    Connect(window, simulator.portName());
    SendCommand(window, "03");
    // The reply is in before the next command's purge could drop it.
    ASSERT_TRUE(PumpUntil([&] { return MonitorLines(monitor).size() >= 2; }));
    SendCommand(window, "0599");
    ASSERT_TRUE(PumpUntil([&] { return MonitorLines(monitor).size() >= 4; }));
    SendCommand(window, "03", {"FE", "FE", "42", "E0"});  // nobody there: a meaning with accents
    ASSERT_TRUE(PumpUntil([&] { return MonitorLines(monitor).size() >= 6; }));
    const auto lines = MonitorLines(monitor);
    const HWND log = Item(monitor, IDC_MONITOR_LOG);

    ::SendMessageA(log, LB_SETSEL, TRUE, -1);
    Click(monitor, IDC_MONITOR_COPY);
    EXPECT_EQ(ui::ClipboardText(), Joined(lines));
    ::SendMessageA(log, LB_SETSEL, FALSE, -1);
    ::SendMessageA(log, LB_SETSEL, TRUE, 1);
    ::SendMessageA(log, LB_SETSEL, TRUE, 3);
    Click(monitor, IDC_MONITOR_COPY);
    EXPECT_EQ(ui::ClipboardText(), Joined({lines[1], lines[3]}));

    Click(monitor, IDC_MONITOR_SAVE);
    ASSERT_EQ(saveDialogs.size(), 1u);
    EXPECT_EQ(saveDialogs[0].owner, monitor);
    std::ifstream file(saved);
    std::stringstream content;
    content << file.rdbuf();
    // The file is UTF-8, as an editor or a spreadsheet reads it; the log
    // shows the same lines in the window's code page.
    EXPECT_EQ(content.str(),
              std::string(varnel::civ::EntryHeader()) + "\n" + Utf8Text(Joined(lines).c_str()));
    EXPECT_NE(content.str().find("velocità o indirizzo diversi? Prova «Cerca radio»"), std::string::npos)
        << content.str();

    Click(monitor, IDC_MONITOR_CLEAR);
    EXPECT_TRUE(MonitorLines(monitor).empty());
    EXPECT_EQ(Text(window, IDC_OUTPUT), FREQUENCY_REPLY) << "clearing the monitor leaves the output box";
  });
  ui::SetSaveFileDialogHandler(nullptr);
}

// A frequency broadcast to 00 as a radio in transceive mode sends it: the
// frequency's ten digits in BCD, least significant pair first.
std::vector<BYTE> FrequencyBroadcast(std::uint64_t hertz) {
  std::vector<BYTE> frame{0xFE, 0xFE, 0x00, 0x94, 0x00};
  for (int pair = 0; pair < 5; ++pair, hertz /= 100)
    frame.push_back(static_cast<BYTE>((hertz % 10) | (hertz / 10 % 10) << 4));
  frame.push_back(0xFD);
  return frame;
}

// "14.074.000": the frequency as the monitor's meaning column writes it.
std::string DottedHertz(std::uint64_t hertz) {
  std::string digits = std::to_string(hertz);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ".");
  return digits;
}

// Whether the monitor is open (it keeps up as the traffic comes) or closed
// (the traffic waits in the session until it opens), it shows the newest
// entries and says how many went first.
class MonitorBoundTest : public VarnelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MonitorBoundTest, TheMonitorKeepsTheNewestEntriesAndSaysHowManyWentFirst) {
  const bool openFirst = GetParam();
  constexpr int EXTRA = 50;
  constexpr std::uint64_t FIRST_HERTZ = 10'000'000;
  const auto hertzOf = [&](int n) { return FIRST_HERTZ + static_cast<std::uint64_t>(n) * 10; };
  CTrafficTap tap;  // fed here as the worker would feed it
  ObservedVarnelDlg dialog;
  tap.RecordInto(&dialog.Session().Traffic().Record());
  Run(dialog, [&](HWND window) {
    if (openFirst) Click(window, IDC_MONITOR);
    for (int n = 0; n < CMonitorDlg::MAX_ENTRIES + EXTRA; ++n)
      for (BYTE byte : FrequencyBroadcast(hertzOf(n))) tap.Received(byte);
    tap.EndRun();
    if (!openFirst) Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    const auto newest = [&] {
      return MonitorCount(monitor) == 0 ? std::string() : MonitorLine(monitor, MonitorCount(monitor) - 1);
    };
    ASSERT_TRUE(PumpUntil([&] {
      return newest().find(DottedHertz(hertzOf(CMonitorDlg::MAX_ENTRIES + EXTRA - 1))) != std::string::npos;
    })) << newest();
    EXPECT_EQ(MonitorCount(monitor), CMonitorDlg::MAX_ENTRIES);
    EXPECT_NE(Columns(MonitorLine(monitor, 0))[MEANING].find(DottedHertz(hertzOf(EXTRA))), std::string::npos)
        << MonitorLine(monitor, 0);
    EXPECT_NE(Text(monitor, IDC_MONITOR_DROPPED).find(std::to_string(EXTRA) + " voci"), std::string::npos)
        << Text(monitor, IDC_MONITOR_DROPPED);
  });
}

INSTANTIATE_TEST_SUITE_P(MonitorOpenOrClosed, MonitorBoundTest, ::testing::Bool());

// --- "Cerca radio" ----------------------------------------------------------------

// One radio on the line, set to one speed: what the scan reports of it, and
// what "Usa" then does.
struct FinderCase {
  const char* name;
  std::vector<std::string> simulatorArgs;
  int baud;
  const char* address;  // and model ID: each simulated model sits at its default address
  const char* model;
  bool echo;
};

void PrintTo(const FinderCase& finderCase, std::ostream* out) { *out << finderCase.name; }

class FinderTest : public VarnelTest, public ::testing::WithParamInterface<FinderCase> {};

TEST_P(FinderTest, FindsTheRadioWithItsSpeedAddressModelAndEcho) {
  const FinderCase& radio = GetParam();
  SimulatorProcess simulator(radio.simulatorArgs);
  ASSERT_TRUE(simulator.ready());
  const int comNumber = PortNumberFromName(simulator.portName().c_str());
  const bool listed = radio.baud <= 19200;
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    const auto lines = Scan(window, monitor, comNumber);

    std::string expected = std::to_string(radio.baud) + " baud: " + radio.model + " (ID " + radio.address +
                           "h) all'indirizzo " + radio.address + "h, " +
                           (radio.echo ? "con eco" : "senza eco");
    if (!listed) {
      expected += " - risponde solo a " + std::to_string(radio.baud) +
                  " baud: impostare la porta CI-V della radio a 19200";
    }
    EXPECT_EQ(Containing(lines, "all'indirizzo"), std::vector<std::string>{expected}) << Joined(lines);
    EXPECT_TRUE(Containing(lines, "nessuna radio trovata").empty()) << Joined(lines);
    if (radio.baud != 19200) {
      // The first speed tried hears the radio's answer garbled.
      EXPECT_EQ(lines.front(), "19200 baud: dati illeggibili: velocit\xE0 diversa?") << Joined(lines);
    }

    // Every exchange of the scan is in the log: the read ID at each speed, and the answer.
    const auto log = MonitorLines(monitor);
    const auto commands = std::ranges::count_if(log, [](const std::string& line) {
      return Columns(line)[KIND] == "comando" && Columns(line)[BYTES] == READ_ID_SENT;
    });
    EXPECT_EQ(static_cast<std::size_t>(commands), std::size(CRadioFinder::SPEEDS)) << Joined(log);
    const std::string answer = std::string("FE FE E0 ") + radio.address + " 19 00 " + radio.address + " FD\t";
    const auto answers = Containing(log, answer);
    ASSERT_EQ(answers.size(), 1u) << Joined(log);
    EXPECT_EQ(Columns(answers[0])[KIND], "risposta");
    EXPECT_NE(Columns(answers[0])[MEANING].find(radio.model), std::string::npos) << answers[0];

    EXPECT_TRUE(ButtonsShowConnected(window, false));
    EXPECT_EQ(Enabled(monitor, IDC_MONITOR_USE), listed) << "the radio found is selected for \"Usa\"";
    Click(monitor, IDC_MONITOR_USE);
    if (!listed) {
      // The baud list cannot reach the radio: nothing changes.
      EXPECT_EQ(SelectedText(window, IDC_BAUD), "19200");
      EXPECT_EQ(Text(window, IDC_BYTE2), "88");
      return;
    }
    EXPECT_EQ(SelectedText(window, IDC_BAUD), std::to_string(radio.baud));
    const std::vector<std::string> header = {Text(window, IDC_BYTE0), Text(window, IDC_BYTE1),
                                             Text(window, IDC_BYTE2), Text(window, IDC_BYTE3)};
    EXPECT_EQ(header, (std::vector<std::string>{"FE", "FE", radio.address, "E0"}));

    // "Connetti" and "Invia" as always, with what "Usa" filled in.
    Click(window, IDC_CONNECT);
    ASSERT_TRUE(ButtonsShowConnected(window, true));
    SetText(window, IDC_COMMAND, "03");
    Click(window, IDC_SEND);
    const std::string reply = std::string("FEFEE0") + radio.address + "030040071400FD\r\n";
    EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT).find(reply) != std::string::npos; }))
        << Text(window, IDC_OUTPUT);
  });
  EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scan, FinderTest,
    ::testing::Values(
        FinderCase{"IC7300At19200", {"--baud", "19200"}, 19200, "94", "IC-7300", false},
        FinderCase{"IC7300At19200WithEcho", {"--baud", "19200", "--echo"}, 19200, "94", "IC-7300", true},
        FinderCase{
            "IC705At9600WithEcho", {"--baud", "9600", "--model", "A4", "--echo"}, 9600, "A4", "IC-705", true},
        FinderCase{"IC7300Mk2At4800", {"--baud", "4800", "--model", "B6"}, 4800, "B6", "IC-7300MK2", false},
        FinderCase{
            "IC7610OnlyAt115200", {"--baud", "115200", "--model", "98"}, 115200, "98", "IC-7610", false},
        FinderCase{"IC7610OnlyAt115200WithEcho",
                   {"--baud", "115200", "--model", "98", "--echo"},
                   115200,
                   "98",
                   "IC-7610",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// A line with nothing at its far end: a pseudo-terminal nobody answers on.
class SilentLine {
 public:
  SilentLine() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
      comNumber_ = varnel::posix::PinToFreeComNumber(ptsname(master_), "Silent line");
  }
  ~SilentLine() {
    if (master_ >= 0) close(master_);
  }
  SilentLine(const SilentLine&) = delete;
  SilentLine& operator=(const SilentLine&) = delete;
  std::optional<int> comNumber() const { return comNumber_; }

 private:
  int master_;
  std::optional<int> comNumber_;
};

TEST_F(VarnelTest, AScanOnASilentLineEndsWithNoRadioFoundAndLeavesThePortFree) {
  SilentLine line;
  ASSERT_TRUE(line.comNumber());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    const std::size_t handlesBefore = varnel::posix::OpenHandleCount();
    EXPECT_EQ(Scan(window, monitor, *line.comNumber()), std::vector<std::string>{"nessuna radio trovata"});
    EXPECT_FALSE(Enabled(monitor, IDC_MONITOR_USE));
    EXPECT_TRUE(AllPortHandlesClosed(handlesBefore));
    EXPECT_TRUE(Enabled(window, IDC_CONNECT));
    Click(window, IDC_CONNECT);
    EXPECT_TRUE(ButtonsShowConnected(window, true)) << "the scan left the port free";
  });
  EXPECT_TRUE(boxes.empty());
}

// "Connetti" cannot open the port while the scan holds it; "Ferma", or closing
// the monitor, ends the scan at once with the port closed.
TEST_F(VarnelTest, AScanStoppedHalfWayLeavesThePortClosedAndVarnelAbleToConnect) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  const int comNumber = PortNumberFromName(simulator.portName().c_str());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);
    const std::size_t handlesBefore = varnel::posix::OpenHandleCount();
    const auto startAndReachTheSecondSpeed = [&](HWND monitor) {
      Choose(window, IDC_PORT_LIST, comNumber - 1);
      Click(monitor, IDC_MONITOR_FIND);
      ASSERT_TRUE(PumpUntil([&] {
        return Text(monitor, IDC_MONITOR_FIND_STATE).find(" 9600 ") != std::string::npos;
      })) << Text(monitor, IDC_MONITOR_FIND_STATE);
      EXPECT_FALSE(Enabled(window, IDC_CONNECT)) << "the scan holds the port";
      EXPECT_FALSE(Enabled(monitor, IDC_MONITOR_FIND));
    };

    startAndReachTheSecondSpeed(dialog.Monitor());
    Click(dialog.Monitor(), IDC_MONITOR_STOP);
    EXPECT_FALSE(ScanRunning(dialog.Monitor()));
    const auto lines = FinderLines(dialog.Monitor());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ricerca interrotta") << Joined(lines);
    EXPECT_TRUE(AllPortHandlesClosed(handlesBefore));
    EXPECT_TRUE(ButtonsShowConnected(window, false));

    startAndReachTheSecondSpeed(dialog.Monitor());
    ui::PressCloseBox(dialog.Monitor());
    ASSERT_TRUE(PumpUntil([&] { return dialog.Monitor() == nullptr; }));
    EXPECT_TRUE(AllPortHandlesClosed(handlesBefore));
    ASSERT_TRUE(ButtonsShowConnected(window, false));

    Connect(window, simulator.portName());
    ASSERT_TRUE(ButtonsShowConnected(window, true));
    SendCommand(window, "03");
    EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }))
        << Text(window, IDC_OUTPUT);
    Click(window, IDC_MONITOR);
    EXPECT_FALSE(Enabled(dialog.Monitor(), IDC_MONITOR_FIND)) << "no scan while connected";
    Click(window, IDC_DISCONNECT);
    EXPECT_TRUE(Enabled(dialog.Monitor(), IDC_MONITOR_FIND));
  });
  EXPECT_TRUE(boxes.empty());
}

TEST_F(VarnelTest, TheScansExchangesAreSavedWithTheMonitorLog) {
  SimulatorProcess simulator({"--baud", "9600", "--model", "A4"});
  ASSERT_TRUE(simulator.ready());
  const std::filesystem::path saved = home.dir.path() / "scan.txt";
  ui::SetSaveFileDialogHandler(
      [&](const ui::SaveFileDialogCall&) -> std::optional<std::string> { return saved.string(); });
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    Scan(window, monitor, PortNumberFromName(simulator.portName().c_str()));
    Click(monitor, IDC_MONITOR_SAVE);
    const std::string file = FileText(saved);
    EXPECT_EQ(Occurrences(file, READ_ID_SENT), std::size(CRadioFinder::SPEEDS)) << file;
    EXPECT_EQ(Occurrences(file, "\trisposta\tA4h IC-705\tE0h controller\tFE FE E0 A4 19 00 A4 FD\t"), 1u)
        << file;
    EXPECT_NE(file.find("\tdati fuori frame\t"), std::string::npos) << "the garble at the wrong speeds\n"
                                                                    << file;
  });
  ui::SetSaveFileDialogHandler(nullptr);
}

// A radio at another speed: its answer comes garbled, never as a frame, so the
// output box stays empty and the monitor says what to try.
TEST_F(VarnelTest, ARadioAtAnotherSpeedShowsGarbleAndNoReplyWithTheHint) {
  SimulatorProcess simulator({"--baud", "9600"});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    Connect(window, simulator.portName());  // at the profile's 19200
    SendCommand(window, "03");
    const auto noReply = [&] {
      const auto kinds = MonitorColumn(monitor, KIND);
      return std::ranges::find(kinds, "nessuna risposta") - kinds.begin();
    };
    ASSERT_TRUE(PumpUntil([&] { return noReply() < MonitorCount(monitor); }))
        << Joined(MonitorLines(monitor));
    const auto kinds = MonitorColumn(monitor, KIND);
    EXPECT_EQ(kinds.front(), "comando");
    EXPECT_NE(std::ranges::find(kinds, "dati fuori frame"), kinds.end()) << Joined(MonitorLines(monitor));
    EXPECT_EQ(MonitorColumn(monitor, MEANING)[static_cast<std::size_t>(noReply())],
              "nessuna risposta da 94h: velocit\xE0 o indirizzo diversi? Prova \xAB"
              "Cerca radio\xBB");
    EXPECT_EQ(Text(window, IDC_OUTPUT), "");
  });
}

// --- the port session -------------------------------------------------------------

// Sent before the monitor opened, the command and its reply are in its log
// the moment it opens.
TEST_F(VarnelTest, TheMonitorOpenedAfterACommandShowsTheCommandAndItsReply) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    Connect(window, simulator.portName());
    SendCommand(window, "03");
    ASSERT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }));
    Click(window, IDC_MONITOR);
    const HWND monitor = dialog.Monitor();
    EXPECT_EQ(MonitorColumn(monitor, KIND), (std::vector<std::string>{"comando", "risposta"}));
    EXPECT_EQ(MonitorColumn(monitor, BYTES),
              (std::vector<std::string>{"FE FE 94 E0 03 FD", "FE FE E0 94 03 00 40 07 14 00 FD"}));
  });
}

// A scan only reads the line the main window shows: the settings file is
// untouched until "Connetti" or "Invia".
TEST_F(VarnelTest, AScanThenChiudiLeavesTheSettingsFileAsItWas) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  std::string before;
  ObservedVarnelDlg dialog;
  Run(
      dialog,
      [&](HWND window) {
        before = FileText(UserRegistryFile());
        Click(window, IDC_MONITOR);
        const std::vector<std::string> found =
            Scan(window, dialog.Monitor(), PortNumberFromName(simulator.portName().c_str()));
        EXPECT_FALSE(Containing(found, "IC-7300").empty()) << Joined(found);
        Click(window, IDCANCEL);
      },
      /*scenarioEndsIt=*/true);
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(FileText(UserRegistryFile()), before);
}

// What the session allows in each state: one owner of the line at a time.
TEST_F(VarnelTest, TheSessionRefusesAScanWhileConnectedAndAConnectWhileScanning) {
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    CPortSession& session = dialog.Session();
    Connect(window, simulator.portName());
    ASSERT_EQ(session.State(), PortState::kOpen);
    EXPECT_FALSE(session.BeginScan());
    EXPECT_EQ(session.State(), PortState::kOpen);

    Click(window, IDC_DISCONNECT);
    ASSERT_TRUE(session.BeginScan());
    EXPECT_FALSE(Enabled(window, IDC_CONNECT)) << "the main window follows the session's state";
    CString error;
    LineChoice line;
    line.portNumber = PortNumberFromName(simulator.portName().c_str());
    line.baudRate = 19200;
    CWnd notified(window);
    EXPECT_EQ(session.Open(line, &notified, error), CPortSession::Opened::kBusy);
    EXPECT_EQ(session.State(), PortState::kScanning);
    session.EndScan();
    EXPECT_TRUE(ButtonsShowConnected(window, false));
  });
  EXPECT_TRUE(boxes.empty());
}

// A server that never answers keeps the opening thread busy; closing the
// session meanwhile ends the wait, with no open-error box, and the window can
// connect elsewhere at once.
TEST_F(VarnelTest, ClosingTheSessionWhileTheOpeningThreadRunsEndsTheWait) {
  varnel::test::FakeComPortServer server(
      varnel::test::Behaviour([](varnel::test::FakeServerBehaviour& b) { b.silent = true; }));
  varnel::test::PinNetworkPort(NETWORK_PORT, varnel::test::LoopbackAddress("rfc2217", server.port()));
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  ObservedVarnelDlg dialog;
  Run(dialog, [&](HWND window) {
    CPortSession& session = dialog.Session();
    bool closedWhileOpening = false;
    std::thread closer([&] {
      // The server has the connection: "Connetti" waits for its answer now.
      if (!server.WaitFor([&] { return server.Connections() == 1; })) return;
      ui::RunOnWindowThread([&] {
        closedWhileOpening = session.State() == PortState::kOpening;
        session.Close();
      });
    });
    Connect(window, "COM9");  // back once the wait has ended
    closer.join();
    EXPECT_TRUE(closedWhileOpening);
    EXPECT_EQ(session.State(), PortState::kClosed);
    EXPECT_TRUE(ButtonsShowConnected(window, false));

    Connect(window, simulator.portName());
    ASSERT_EQ(session.State(), PortState::kOpen);
    SendCommand(window, "03");
    EXPECT_TRUE(PumpUntil([&] { return Text(window, IDC_OUTPUT) == FREQUENCY_REPLY; }));
  });
  EXPECT_TRUE(boxes.empty());
}

// --- ending the program with a port open ----------------------------------------

enum class PortKind { kPseudoTerminal, kRfc2217 };

struct EndingCase {
  EndingWay way;
  PortKind port;
};

void PrintTo(const EndingCase& ending, std::ostream* out) {
  PrintTo(ending.way, out);
  *out << (ending.port == PortKind::kRfc2217 ? "Rfc2217" : "PseudoTerminal");
}

// The line settings of a terminal, as another program finds them.
std::optional<termios> TerminalSettings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios settings{};
  const bool read = ::tcgetattr(fd, &settings) == 0;
  ::close(fd);
  return read ? std::optional(settings) : std::nullopt;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

class ProgramEndTest : public VarnelTest, public ::testing::WithParamInterface<EndingCase> {};

// However the program ends while connected, the port is closed first: the
// terminal gets back the settings it had before "Connetti", a network
// server sees the connection closed in order, not reset.
TEST_P(ProgramEndTest, ClosesThePortFirst) {
  const EndingCase ending = GetParam();
  SimulatorProcess simulator({});
  ASSERT_TRUE(simulator.ready());
  varnel::test::FakeComPortServer server;
  varnel::test::PinNetworkPort(NETWORK_PORT, varnel::test::LoopbackAddress("rfc2217", server.port()));
  const std::string portName = ending.port == PortKind::kRfc2217 ? "COM9" : simulator.portName();
  const std::optional<termios> before = TerminalSettings(simulator.ptyPath());
  ASSERT_TRUE(before.has_value());

  bool connected = false;
  ui::SetModalDialogHandler([&](HWND window) {
    ui::ProcessPendingEvents();
    Connect(window, portName);
    connected = ButtonsShowConnected(window, true);
    EndProgram(window, ending.way);
  });
  app.InitInstance();
  ASSERT_TRUE(connected);
  if (ending.port == PortKind::kRfc2217) {
    EXPECT_TRUE(server.WaitFor(
        [&] { return server.LastEnding() != varnel::test::FakeComPortServer::Ending::kStillOpen; }));
    EXPECT_EQ(server.LastEnding(), varnel::test::FakeComPortServer::Ending::kClosed);
  } else {
    const std::optional<termios> after = TerminalSettings(simulator.ptyPath());
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(SameSettings(*before, *after));
  }
  EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramEndTest,
                         ::testing::Values(EndingCase{EndingWay::kChiudi, PortKind::kPseudoTerminal},
                                           EndingCase{EndingWay::kEscape, PortKind::kPseudoTerminal},
                                           EndingCase{EndingWay::kEnter, PortKind::kPseudoTerminal},
                                           EndingCase{EndingWay::kCloseBox, PortKind::kPseudoTerminal},
                                           EndingCase{EndingWay::kSigterm, PortKind::kPseudoTerminal},
                                           EndingCase{EndingWay::kChiudi, PortKind::kRfc2217},
                                           EndingCase{EndingWay::kEscape, PortKind::kRfc2217},
                                           EndingCase{EndingWay::kEnter, PortKind::kRfc2217},
                                           EndingCase{EndingWay::kCloseBox, PortKind::kRfc2217},
                                           EndingCase{EndingWay::kSigterm, PortKind::kRfc2217}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
