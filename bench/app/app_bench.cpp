// Varnel as a whole, headless (Qt's offscreen platform), against the simulated
// transceiver, in a private configuration folder:
//
//   start-up: the program started afresh several times, each time up to its
//             main window shown and painted, with the simulator's port to
//             discover. Median and range, from the process start and from
//             InitInstance.
//   stream:   the simulator streams numbered 200-byte frames into the real
//             main window over its port, paced at 115200 baud and faster, then
//             as fast as the line takes them. Frames shown against frames sent
//             (read back from the output box), frames/s, MB/s, and processor
//             seconds per MB of this whole process (the simulator's excluded).
//   tio:      Debian's tio in hex mode, on a terminal of its own, showing the
//             same unpaced stream: its processor seconds per MB, and the ratio.
//
// Usage: varnel_app_bench [start-up runs]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/main_dialog.h"
#include "app/port_lists.h"
#include "civ_sim/stream_frames.h"
#include "frame/frame_ring.h"
#include "serial/serial_port.h"
#include "simulator_process.h"
#include "test_support.h"
#include "ui/ui_automation.h"

namespace {

namespace ui = varnel::posix::ui;
using varnel::test::ChildProcess;
using varnel::test::FindOnPath;
using varnel::test::SimulatorProcess;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t FRAME_LENGTH = 200;
constexpr std::uint8_t SIMULATOR_ADDRESS = 0x94;
constexpr std::uint64_t LINE_115200_BAUD = 11520;  // bytes per second: 10 bits a byte
constexpr std::uint64_t PACED_RATES[] = {LINE_115200_BAUD, 50'000, 200'000, 1'000'000};
constexpr double PACED_SECONDS = 2.0;
constexpr std::uint32_t UNPACED_FRAMES = 10'000;  // 2 MB
constexpr std::uint32_t TIO_FRAMES = 2'500;       // 0.5 MB: tio is slow
// A stream has ended when nothing more arrives for this long.
constexpr auto STREAM_IDLE_END = std::chrono::milliseconds(500);
constexpr auto FIRST_FRAME_BOUND = std::chrono::seconds(15);
constexpr auto WATCH_STEP = std::chrono::milliseconds(20);
constexpr UINT UM_BENCH_FINISH = WM_USER + 100;
constexpr char START_UP_CHILD[] = "--start-up-once";

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CLOCK_MONOTONIC is the same clock in every process, so a parent's reading
// taken before starting a child can be compared with the child's.
long long MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// --- the dialog as a user drives it ------------------------------------------

std::string Text(HWND dialog, int id) {
  HWND item = ::GetDlgItem(dialog, id);
  std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(item)) + 1, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Connect(HWND dialog, const std::string& portName) {
  ui::ChooseComboItem(::GetDlgItem(dialog, IDC_PORT_LIST), PortNumberFromName(portName.c_str()) - 1);
  ::SendMessageA(::GetDlgItem(dialog, IDC_CONNECT), BM_CLICK, 0, 0);
}

int RecordMessageBox(const ui::MessageBoxCall& call) {
  std::fprintf(stderr, "message box: %s\n", call.text.c_str());
  return IDOK;
}

// --- start-up ------------------------------------------------------------------

// The child's side: the whole start-up, ended as soon as the window is painted.
// Prints milliseconds since the parent started it and since InitInstance.
int StartUpOnce(long long spawnedAt) {
  ui::SetMessageBoxHandler(RecordMessageBox);
  CVarnelApp app;
  long long paintedAt = 0;
  ui::SetModalDialogHandler([&](HWND dialog) {
    ui::ProcessPendingEvents();  // laid out and drawn
    paintedAt = MonotonicNanoseconds();
    ::EndDialog(dialog, IDCANCEL);
  });
  const long long initAt = MonotonicNanoseconds();
  app.InitInstance();
  if (paintedAt == 0) return 1;
  std::printf("%.3f %.3f\n", static_cast<double>(paintedAt - spawnedAt) / 1e6,
              static_cast<double>(paintedAt - initAt) / 1e6);
  return 0;
}

void MeasureStartUp(int runs) {
  SimulatorProcess simulator({});  // a port for discovery to find
  if (!simulator.ready()) {
    std::printf("start-up: the simulator did not start\n");
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<double> fromProcessStart, fromInitInstance;
  for (int run = 0; run < runs; ++run) {
    ChildProcess child(self, {START_UP_CHILD, std::to_string(MonotonicNanoseconds())});
    std::istringstream figures(child.ReadAll());
    double sinceStart = 0, sinceInit = 0;
    if (child.WaitForExit() != 0 || !(figures >> sinceStart >> sinceInit)) {
      std::printf("start-up: run %d failed\n", run + 1);
      return;
    }
    fromProcessStart.push_back(sinceStart);
    fromInitInstance.push_back(sinceInit);
  }
  const auto [low, high] = std::minmax_element(fromProcessStart.begin(), fromProcessStart.end());
  std::printf("start-up to the first painted window (%d runs, discovery with 1 simulated port):\n", runs);
  std::printf("  from process start: median %.1f ms (%.1f to %.1f); from InitInstance: median %.1f ms; target < 300 ms\n",
              Median(fromProcessStart), *low, *high, Median(fromInitInstance));
}

// --- the stream into the main window ----------------------------------------------

// The main window, with the time of every frame notification it handles and a
// way to read its output box and close it from the window thread.
class MeasuredVarnelDlg : public CVarnelDlg {
 public:
  bool Connected() const { return m_connected; }
  std::size_t FramesHandled() const { return m_framesHandled.load(std::memory_order_acquire); }
  // Valid once the dialog has ended.
  Clock::time_point LastFrameAt() const { return m_lastFrameAt; }
  const std::string& FinalOutput() const { return m_finalOutput; }

 protected:
  afx_msg LRESULT OnFrameMeasured(WPARAM slot, LPARAM length) {
    const LRESULT result = OnFrameReceived(slot, length);
    m_lastFrameAt = Clock::now();
    m_framesHandled.fetch_add(1, std::memory_order_release);
    return result;
  }
  // The stream is over: keep what the output box shows, then the close box.
  afx_msg LRESULT OnFinish(WPARAM, LPARAM) {
    m_finalOutput = Text(m_hWnd, IDC_OUTPUT);
    SendMessage(WM_CLOSE);
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  std::atomic<std::size_t> m_framesHandled = 0;
  Clock::time_point m_lastFrameAt;
  std::string m_finalOutput;
};

BEGIN_MESSAGE_MAP(MeasuredVarnelDlg, CVarnelDlg)
  ON_MESSAGE(UM_PORT_FRAME, &MeasuredVarnelDlg::OnFrameMeasured)
  ON_MESSAGE(UM_BENCH_FINISH, &MeasuredVarnelDlg::OnFinish)
END_MESSAGE_MAP()

// Waits, off the window thread, until frames stop coming, and takes the
// process's processor time at the first look after the last frame.
template <class Progress>
double WatchUntilIdle(Progress progress, const std::function<double()>& cpuSeconds) {
  std::size_t seen = 0;
  double cpuAtLastFrame = cpuSeconds();
  auto lastChange = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(WATCH_STEP);
    const std::size_t now = progress();
    if (now != seen) {
      seen = now;
      lastChange = Clock::now();
      cpuAtLastFrame = cpuSeconds();
    } else if (Clock::now() - lastChange > (seen > 0 ? Clock::duration(STREAM_IDLE_END) : Clock::duration(FIRST_FRAME_BOUND))) {
      return cpuAtLastFrame;
    }
  }
}

// What the output box shows, read back: stream frames by sequence number, a
// frame behind 00 pairs (bytes of an earlier frame taken out of its slot)
// counting as delivered.
struct Delivery {
  std::uint32_t sent = 0;
  std::uint32_t beforeOpen = 0;  // frames before the first one shown
  std::size_t intact = 0;
  std::size_t duplicates = 0;
  std::size_t damaged = 0;       // lines that are no intact stream frame
  std::size_t Lost() const { return sent - beforeOpen - intact; }
};

std::optional<Bytes> HexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%2X", &value) != 1) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

Delivery ReadBack(const std::string& output, std::uint32_t sent) {
  Delivery delivery;
  delivery.sent = sent;
  std::vector<bool> shown(sent);
  std::size_t start = 0;
  for (std::size_t end = output.find("\r\n"); end != std::string::npos; start = end + 2, end = output.find("\r\n", start)) {
    std::string_view hex(output.data() + start, end - start);
    while (hex.starts_with("00")) hex.remove_prefix(2);
    const auto frame = HexBytes(hex);
    const auto sequence = frame ? varnel::civsim::StreamFrameSequence(*frame) : std::nullopt;
    Bytes expected;
    if (sequence && *sequence < sent) varnel::civsim::AppendStreamFrame(SIMULATOR_ADDRESS, *sequence, FRAME_LENGTH, expected);
    if (expected.empty() || *frame != expected) {
      ++delivery.damaged;
    } else if (shown[*sequence]) {
      ++delivery.duplicates;
    } else {
      shown[*sequence] = true;
      ++delivery.intact;
    }
  }
  if (start != output.size()) ++delivery.damaged;  // a line without its end
  if (delivery.intact > 0) {
    delivery.beforeOpen = static_cast<std::uint32_t>(std::find(shown.begin(), shown.end(), true) - shown.begin());
  }
  return delivery;
}

struct StreamRun {
  Delivery delivery;
  double seconds = 0;  // "Connetti" to the last frame handled
  double cpuSeconds = 0;
  // What reached the port: the stream without the frames before the first one
  // shown (all of it when nothing was shown; the opening discards at most a
  // pseudo-terminal's buffer, some 64 kB, of it).
  double ReceivedMegabytes() const {
    return static_cast<double>((delivery.sent - delivery.beforeOpen) * FRAME_LENGTH) / 1e6;
  }
  double CpuPerMegabyte() const { return cpuSeconds / ReceivedMegabytes(); }
};

// bytesPerSecond 0: as fast as the line takes them.
std::optional<StreamRun> StreamIntoVarnel(CVarnelApp& app, std::uint64_t bytesPerSecond, std::uint32_t frames) {
  std::vector<std::string> args = {"--stream", std::to_string(FRAME_LENGTH) + ":" + std::to_string(frames)};
  if (bytesPerSecond > 0) args.insert(args.end(), {"--rate", std::to_string(bytesPerSecond)});
  SimulatorProcess simulator(args);
  if (!simulator.ready()) return std::nullopt;

  ResetFrameAssemblyState();
  MeasuredVarnelDlg dialog;
  std::thread watcher;
  double cpuBefore = 0, cpuAtLastFrame = 0;
  Clock::time_point connectAt;
  ui::SetModalDialogHandler([&](HWND window) {
    ui::ProcessPendingEvents();
    cpuBefore = CpuSeconds();
    connectAt = Clock::now();
    Connect(window, simulator.portName());
    if (!dialog.Connected()) {
      ::EndDialog(window, IDCANCEL);
      return;
    }
    // The window's own loop serves the stream; the watcher only looks.
    watcher = std::thread([&, window] {
      cpuAtLastFrame = WatchUntilIdle([&] { return dialog.FramesHandled(); }, CpuSeconds);
      ::PostMessageA(window, UM_BENCH_FINISH, 0, 0);
    });
  });
  app.m_pMainWnd = &dialog;
  dialog.DoModal();
  app.m_pMainWnd = nullptr;
  ui::SetModalDialogHandler(nullptr);
  if (!watcher.joinable()) return std::nullopt;
  watcher.join();
  if (dialog.FramesHandled() == 0) return std::nullopt;

  StreamRun run;
  run.delivery = ReadBack(dialog.FinalOutput(), frames);
  run.seconds = std::chrono::duration<double>(dialog.LastFrameAt() - connectAt).count();
  run.cpuSeconds = cpuAtLastFrame - cpuBefore;
  return run;
}

void PrintStreamRun(const char* label, const StreamRun& run) {
  const Delivery& d = run.delivery;
  std::printf("  %-24s %5u sent, %3u before the port opened, %5zu shown, %5zu lost, %3zu damaged lines, %zu twice;"
              " %6.0f frames shown/s, %.3f MB/s received, %.3f CPU s/MB\n",
              label, d.sent, d.beforeOpen, d.intact, d.Lost(), d.damaged, d.duplicates,
              static_cast<double>(d.intact) / run.seconds, run.ReceivedMegabytes() / run.seconds, run.CpuPerMegabyte());
}

// --- tio ---------------------------------------------------------------------------

// Processor seconds of another process so far (user and system).
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 0; index <= 12 && fields >> field; ++index) {
    if (index == 11 || index == 12) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct TioRun {
  double megabytes = 0;
  double cpuSeconds = 0;
  double seconds = 0;
};

// tio on a pseudo-terminal of its own, its screen drained here. It shows each
// byte as two hex digits and a space, after its banner ending in "Connected".
std::optional<TioRun> StreamIntoTio(const std::string& tio, std::uint32_t frames) {
  SimulatorProcess simulator({"--no-register", "--stream", std::to_string(FRAME_LENGTH) + ":" + std::to_string(frames)});
  if (!simulator.ready()) return std::nullopt;
  int screen = -1;
  const pid_t pid = forkpty(&screen, nullptr, nullptr, nullptr);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>(tio.c_str()), const_cast<char*>("-x"),
                          const_cast<char*>(simulator.ptyPath().c_str()), nullptr};
    execv(tio.c_str(), argv);
    _exit(127);
  }

  std::atomic<std::size_t> shownCharacters = 0;
  std::atomic<bool> draining = true;
  Clock::time_point firstAt, lastAt;
  std::thread drain([&] {
    std::string banner;
    bool connected = false;
    char buffer[65536];
    while (draining) {
      pollfd readable{screen, POLLIN, 0};
      if (poll(&readable, 1, 20) <= 0) continue;
      const ssize_t got = read(screen, buffer, sizeof buffer);
      if (got <= 0) break;
      std::string_view chunk(buffer, static_cast<std::size_t>(got));
      if (!connected) {
        banner.append(chunk);
        const auto mark = banner.find("Connected");
        const auto lineEnd = mark == std::string::npos ? mark : banner.find('\n', mark);
        if (lineEnd == std::string::npos) continue;
        connected = true;
        chunk = std::string_view(banner).substr(lineEnd + 1);
        if (chunk.empty()) continue;
      }
      if (shownCharacters == 0) firstAt = Clock::now();
      lastAt = Clock::now();
      shownCharacters += chunk.size();
    }
  });
  const double cpu = WatchUntilIdle([&] { return shownCharacters.load(); }, [pid] { return ProcessCpuSeconds(pid); });

  kill(pid, SIGTERM);
  const bool ended = varnel::test::WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  draining = false;
  drain.join();
  close(screen);
  if (shownCharacters == 0) return std::nullopt;
  return TioRun{static_cast<double>(shownCharacters / 3) / 1e6, cpu, std::chrono::duration<double>(lastAt - firstAt).count()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == START_UP_CHILD) return StartUpOnce(std::stoll(argv[2]));

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_LOGGING_RULES", "default.warning=false", 0);  // the offscreen platform's notes on every window
  setenv("VARNEL_BUILD_DIR", VARNEL_DEFAULT_BUILD_DIR, 0);
  // The port map and the profile in a private folder; children inherit it.
  varnel::test::ScopedConfigHome home;
  const varnel::test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", home.dir.path().string());
  const int startUpRuns = argc > 1 ? std::atoi(argv[1]) : 9;

  MeasureStartUp(startUpRuns);

  ui::SetMessageBoxHandler(RecordMessageBox);
  CVarnelApp app;
  app.SetRegistryKey("Ostrel");
  std::printf("simulator -> worker -> window thread -> output box, %zu-byte frames:\n", FRAME_LENGTH);
  std::optional<std::uint64_t> highestWithoutLoss;
  bool lossSeen = false;
  for (const std::uint64_t rate : PACED_RATES) {
    const auto frames = static_cast<std::uint32_t>(static_cast<double>(rate) * PACED_SECONDS / FRAME_LENGTH);
    const auto run = StreamIntoVarnel(app, rate, frames);
    if (!run) {
      std::printf("  paced %llu B/s: the run failed\n", static_cast<unsigned long long>(rate));
      continue;
    }
    char label[48];
    std::snprintf(label, sizeof label, "paced %llu B/s%s", static_cast<unsigned long long>(rate),
                  rate == LINE_115200_BAUD ? " (115200)" : "");
    PrintStreamRun(label, *run);
    const bool clean = run->delivery.Lost() == 0 && run->delivery.damaged == 0;
    lossSeen = lossSeen || !clean;
    if (clean && !lossSeen) highestWithoutLoss = rate;
  }
  const auto unpaced = StreamIntoVarnel(app, 0, UNPACED_FRAMES);
  if (unpaced) {
    PrintStreamRun("unpaced (full speed)", *unpaced);
    if (unpaced->delivery.Lost() == 0 && unpaced->delivery.damaged == 0 && !lossSeen) {
      std::printf("  no loss at any speed tried, unpaced included (%.2f MB/s)\n",
                  unpaced->ReceivedMegabytes() / unpaced->seconds);
    }
  } else {
    std::printf("  unpaced: the run failed\n");
  }
  if (highestWithoutLoss) {
    std::printf("  highest paced rate with nothing lost (and none lost below it): %llu B/s\n",
                static_cast<unsigned long long>(*highestWithoutLoss));
  } else {
    std::printf("  frames were lost at every paced rate tried, 115200 baud included\n");
  }

  const auto tio = FindOnPath("tio");
  if (!tio) {
    std::printf("tio: not installed (apt-get install tio); comparison skipped\n");
    return 0;
  }
  const auto tioRun = StreamIntoTio(*tio, TIO_FRAMES);
  if (!tioRun) {
    std::printf("tio: showed nothing of the stream; comparison skipped\n");
    return 0;
  }
  const double tioPerMegabyte = tioRun->cpuSeconds / tioRun->megabytes;
  std::printf("tio -x, same unpaced stream on its own terminal: %.3f MB shown, %.3f MB/s, %.3f CPU s/MB\n",
              tioRun->megabytes, tioRun->megabytes / tioRun->seconds, tioPerMegabyte);
  if (unpaced) {
    const double varnelPerMegabyte = unpaced->CpuPerMegabyte();
    std::printf("Varnel / tio, CPU per MB: %.3f / %.3f = %.3f (target <= 0.333)\n", varnelPerMegabyte, tioPerMegabyte,
                varnelPerMegabyte / tioPerMegabyte);
  }
  return 0;
}
