#include "peer_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "simulator_process.h"
#include "test_support.h"

namespace varnel::bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnel::test::ChildProcess;
using varnel::test::FindOnPath;
using varnel::test::SimulatorProcess;

// CuteCom reads what piled up on the line before it opened it.
constexpr auto kPeerSettle = 1s;

struct PeerTools {
  std::string cutecom, xvfb, xdotool, setpriv;
};

std::optional<PeerTools> FindPeerTools() {
  const auto cutecom = FindOnPath("cutecom"), xvfb = FindOnPath("Xvfb"), xdotool = FindOnPath("xdotool"),
             setpriv = FindOnPath("setpriv");
  if (!cutecom || !xvfb || !xdotool || !setpriv) return std::nullopt;
  return PeerTools{*cutecom, *xvfb, *xdotool, *setpriv};
}

// Children of the comparison end with the bench, however it ends: setpriv
// gives them a parent-death signal before starting the program.
std::unique_ptr<ChildProcess> StartTiedToBench(const PeerTools& tools, const std::string& program,
                                               std::vector<std::string> args) {
  args.insert(args.begin(), {"--pdeathsig", "TERM", "--", program});
  return std::make_unique<ChildProcess>(tools.setpriv, args);
}

// The programs' notes on standard error are not the bench's figures: their
// children are started with it pointing at /dev/null.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ignored;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    if (fs::read_symlink(fd.path(), ignored) == path) return true;
  }
  return false;
}

// The port lock files that CuteCom's serial library holds open while the
// port is, named LCK..<device>.
std::vector<fs::path> LockFilesOf(pid_t pid) {
  std::vector<fs::path> locks;
  std::error_code ignored;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    const fs::path target = fs::read_symlink(fd.path(), ignored);
    if (target.filename().string().starts_with("LCK..")) locks.push_back(target);
  }
  return locks;
}

// A lock file starts with its holder's process id.
void RemoveIfHeldBy(const fs::path& lock, pid_t pid) {
  std::ifstream file(lock);
  std::string holder;
  file >> holder;
  file.close();
  std::error_code ignored;
  if (holder == std::to_string(pid)) fs::remove(lock, ignored);
}

// Bytes that arrived on the line and that no reader has taken yet.
int UnreadBytes(const std::string& ptyPath) {
  const int fd = open(ptyPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  int unread = -1;
  if (fd >= 0) {
    ioctl(fd, FIONREAD, &unread);
    close(fd);
  }
  return unread;
}

// CuteCom keeps its sessions in $XDG_CONFIG_HOME/CuteCom/CuteCom5.conf. It
// opens a pseudo-terminal without an error box only with hardware flow
// control; it keeps neither "open at start" nor hex output there.
void WriteCuteComSession(const fs::path& configHome, const std::string& device, std::uint64_t baud) {
  fs::create_directories(configHome / "CuteCom");
  std::ofstream(configHome / "CuteCom" / "CuteCom5.conf") << "[sessions]\n"
                                                          << "1\\name=Default\n"
                                                          << "1\\Device=" << device << "\n"
                                                          << "1\\BaudRate=" << baud << "\n"
                                                          << "1\\DataBits=8\n1\\Parity=0\n1\\StopBits=1\n"
                                                          << "1\\FlowControl=1\n"  // hardware
                                                          << "1\\OpenMode=3\n"     // read and write
                                                          << "size=1\n";
}

}  // namespace

// Under an X server of its own (Xvfb picks a free display), in a private
// configuration; xdotool ticks "Hex output" and presses "Open" through their
// shortcuts, the only way to do either from outside.
std::optional<PeerRun> StreamIntoCuteCom(const StreamConfig& config, double seconds) {
  const auto tools = FindPeerTools();
  if (!tools) {
    std::printf(
        "cutecom: not available (needs cutecom, Xvfb, xdotool and setpriv: apt-get install cutecom xvfb "
        "xdotool)\n");
    return std::nullopt;
  }
  std::vector<std::string> args = StreamArguments(config, std::nullopt);
  args.insert(args.begin(), "--no-register");
  SimulatorProcess simulator(args);
  if (!simulator.ready()) {
    std::printf("cutecom: the simulator did not start\n");
    return std::nullopt;
  }
  varnel::test::ScopedTempDir home;
  WriteCuteComSession(home.path(), simulator.ptyPath(), config.bytesPerSecond * 10);

  std::unique_ptr<ChildProcess> xServer, cutecom;
  std::optional<varnel::test::ScopedEnv> display;
  {
    QuietStderr quiet;
    xServer = StartTiedToBench(*tools, tools->xvfb,
                               {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    const auto displayNumber = xServer->ReadLine();
    if (!displayNumber) {
      std::printf("cutecom: Xvfb did not start\n");
      return std::nullopt;
    }
    display.emplace("DISPLAY", ":" + *displayNumber);
    const varnel::test::ScopedEnv configHome("XDG_CONFIG_HOME", home.path().string());
    const varnel::test::ScopedEnv homeDir("HOME", home.path().string());
    const varnel::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    cutecom = StartTiedToBench(*tools, tools->cutecom, {});
  }
  ChildProcess search(tools->xdotool, {"search", "--sync", "--onlyvisible", "--pid",
                                       std::to_string(cutecom->pid()), "--name", "^CuteCom"});
  const auto window = search.ReadLine();
  if (!window) {
    std::printf("cutecom: its window did not appear\n");
    return std::nullopt;
  }
  ChildProcess keys(tools->xdotool, {"windowfocus", "--sync", *window, "key", "alt+x", "alt+o"});
  keys.WaitForExit();
  if (!varnel::test::WaitUntil([&] { return HasOpen(cutecom->pid(), simulator.ptyPath()); }, 10s)) {
    std::printf("cutecom: did not open the simulator's port\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(kPeerSettle);

  const Usage before = UsageOf(cutecom->pid()), xBefore = UsageOf(xServer->pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  PeerRun run;
  run.used = UsageOf(cutecom->pid()) - before;
  run.xServer = UsageOf(xServer->pid()) - xBefore;
  run.seconds = Seconds(Clock::now() - start);
  run.frames =
      static_cast<double>(config.bytesPerSecond) * run.seconds / static_cast<double>(config.frameLength);
  run.unreadAtEnd = UnreadBytes(simulator.ptyPath());
  // Ended by a signal, it leaves its lock file behind.
  const auto locks = LockFilesOf(cutecom->pid());
  const pid_t pid = cutecom->pid();
  cutecom.reset();
  for (const auto& lock : locks) RemoveIfHeldBy(lock, pid);
  return run;
}

// tio on a pseudo-terminal of its own, its screen drained here. It shows each
// byte as two hex digits and a space, after its banner ending in "Connected".
std::optional<TioRun> StreamIntoTio(const StreamConfig& config, std::size_t bytes) {
  const auto tio = FindOnPath("tio");
  if (!tio) {
    std::printf("tio: not available (apt-get install tio)\n");
    return std::nullopt;
  }
  std::vector<std::string> args = StreamArguments(config, FramesIn(bytes, config.frameLength));
  args.insert(args.begin(), "--no-register");
  SimulatorProcess simulator(args);
  if (!simulator.ready()) {
    std::printf("tio: the simulator did not start\n");
    return std::nullopt;
  }
  int screen = -1;
  const pid_t pid = forkpty(&screen, nullptr, nullptr, nullptr);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>(tio->c_str()), const_cast<char*>("-x"),
                          const_cast<char*>(simulator.ptyPath().c_str()), nullptr};
    execv(tio->c_str(), argv);
    _exit(127);
  }

  std::atomic<std::size_t> shownCharacters = 0;
  std::atomic<bool> draining = true;
  Clock::time_point firstAt;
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
      shownCharacters += chunk.size();
    }
  });
  const auto samples = WatchUntilIdle(
      [&] {
        return Look{shownCharacters.load(), false};
      },
      [pid] { return UsageOf(pid); });

  kill(pid, SIGTERM);
  const bool ended = varnel::test::WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 5s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  draining = false;
  drain.join();
  close(screen);
  if (shownCharacters == 0) {
    std::printf("tio: showed nothing of the stream\n");
    return std::nullopt;
  }
  const Sample& last = LastArrival(samples);
  return TioRun{static_cast<double>(shownCharacters / 3) / 1e6, last.usage.cpuSeconds,
                Seconds(last.at - firstAt)};
}

}  // namespace varnel::bench
