// Runs civ-transceiver-sim (or another program) as a child process for a test,
// and talks to the simulator's pseudo-terminal as a controller would; or
// starts it on the network (--lan) with an account of the test's. Every
// child is ended by the time its object goes away, whatever the test did.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace varnel::test {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::chrono::seconds kProcessBound{20};

inline std::string SimulatorPath() {
  const char* buildDir = std::getenv("VARNEL_BUILD_DIR");
  return std::string(buildDir != nullptr ? buildDir : ".") + "/tools/civ-transceiver-sim";
}

// The full path of a program found on $PATH, as a shell would run it.
inline std::optional<std::string> FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Waits up to `bound` for `fd` to become readable; false on timeout.
inline bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
  }
}

enum class Stderr { kTests, kCaptured };

class ChildProcess {
 public:
  // Starts `program` with its stdin and stdout on pipes; stderr is the
  // test's, or captured for StderrText and WaitForStderr.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               Stderr errors = Stderr::kTests) {
    int in[2];
    int out[2];
    int err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0) return;
    if (errors == Stderr::kCaptured && pipe(err) != 0) return;
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (err[1] >= 0) {
      close(err[1]);
      fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
      stderr_ = err[0];
    }
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGTERM);
      if (!WaitForExit()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    CloseStdin();
    if (stdout_ >= 0) close(stdout_);
    if (stderr_ >= 0) close(stderr_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void CloseStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  bool WriteStdin(const std::string& text) {
    return stdin_ >= 0 && write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void Signal(int signal) { kill(pid_, signal); }

  // One line of the child's stdout, without its end; nothing on timeout or EOF.
  std::optional<std::string> ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + kProcessBound;
    std::string line;
    for (;;) {
      if (!WaitReadable(stdout_, deadline)) return std::nullopt;
      char c;
      if (read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

  // Everything the child writes to stdout until it closes it (bounded).
  std::string ReadAll() {
    const auto deadline = std::chrono::steady_clock::now() + kProcessBound;
    std::string all;
    char buffer[4096];
    while (WaitReadable(stdout_, deadline)) {
      const ssize_t got = read(stdout_, buffer, sizeof buffer);
      if (got <= 0) break;
      all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
  }

  // What the child has written to its captured stderr so far.
  const std::string& StderrText() {
    ReadStderr();
    return stderrText_;
  }

  // Waits until the captured stderr holds `text` (false after `bound`, or
  // when the child closes it without).
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds bound = kProcessBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (StderrText().find(text) == std::string::npos) {
      if (stderr_ < 0 || !WaitReadable(stderr_, deadline)) return false;
    }
    return true;
  }

  // The exit code (128 + signal number for a signal death), or nothing if the
  // child is still running after the bound.
  std::optional<int> WaitForExit() {
    if (!status_) {
      int status = 0;
      const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kProcessBound);
      if (!ended) return std::nullopt;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

 private:
  // Whatever the pipe holds now; it is closed at the child's end.
  void ReadStderr() {
    char buffer[4096];
    while (stderr_ >= 0) {
      const ssize_t got = read(stderr_, buffer, sizeof buffer);
      if (got > 0) {
        stderrText_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0) {
        close(stderr_);
        stderr_ = -1;
      }
      return;
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string stderrText_;
  std::optional<int> status_;
};

// The simulator, started and past its ready line: "COM<n> <path>" / "- <path>"
// on a pseudo-terminal, "LAN <address>:<control port>" with --lan.
class SimulatorProcess : public ChildProcess {
 public:
  explicit SimulatorProcess(const std::vector<std::string>& args, Stderr errors = Stderr::kTests)
      : ChildProcess(SimulatorPath(), args, errors) {
    const auto line = ReadLine();
    if (!line) return;
    const auto space = line->find(' ');
    if (space == std::string::npos) return;
    portName_ = line->substr(0, space);
    const std::string rest = line->substr(space + 1);
    if (portName_ != "LAN") {
      ptyPath_ = rest;
      return;
    }
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) return;
    lanAddress_ = rest.substr(0, colon);
    lanControlPort_ = static_cast<std::uint16_t>(std::stoul(rest.substr(colon + 1)));
  }

  bool ready() const { return !ptyPath_.empty() || lanControlPort_ != 0; }
  const std::string& portName() const { return portName_; }  // "COM3", "-", or "LAN"
  const std::string& ptyPath() const { return ptyPath_; }
  // With --lan: where it serves, "127.0.0.1"; its control port, and the CI-V
  // port after it.
  const std::string& lanAddress() const { return lanAddress_; }
  std::uint16_t lanControlPort() const { return lanControlPort_; }
  std::uint16_t lanCivPort() const { return static_cast<std::uint16_t>(lanControlPort_ + 1); }

 private:
  std::string portName_;
  std::string ptyPath_;
  std::string lanAddress_;
  std::uint16_t lanControlPort_ = 0;
};

// A file only its owner may read (mode 0600 unless told otherwise), as the
// simulator's --password-file must be; false when it cannot be written.
inline bool WritePrivateFile(const std::filesystem::path& path, std::string_view contents,
                             mode_t mode = 0600) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  const bool moded = fchmod(fd, mode) == 0;
  close(fd);
  return written && moded;
}

// The arguments that serve the simulator on free loopback ports with the
// account `user` / `password`, whose password file is written in `dir`.
inline std::vector<std::string> LanArguments(const std::filesystem::path& dir, const std::string& user,
                                             const std::string& password) {
  const std::filesystem::path file = dir / "lan-password";
  if (!WritePrivateFile(file, password + "\n")) return {};
  return {"--lan", "0", "--user", user, "--password-file", file.string()};
}

// The controller's end: the pseudo-terminal's slave side in raw mode.
class PtyClient {
 public:
  explicit PtyClient(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    termios settings{};
    if (fd_ >= 0 && tcgetattr(fd_, &settings) == 0) {
      cfmakeraw(&settings);
      tcsetattr(fd_, TCSANOW, &settings);
    }
  }
  ~PtyClient() {
    if (fd_ >= 0) close(fd_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool isOpen() const { return fd_ >= 0; }

  // Sets the line's speed, as a controller does before it talks.
  bool SetSpeed(speed_t speed) {
    termios settings{};
    return tcgetattr(fd_, &settings) == 0 && cfsetispeed(&settings, speed) == 0 &&
           cfsetospeed(&settings, speed) == 0 && tcsetattr(fd_, TCSANOW, &settings) == 0;
  }

  bool Write(const Bytes& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Exactly `count` bytes, or fewer if they do not come within the bound.
  Bytes Read(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kProcessBound;
    Bytes got;
    std::uint8_t buffer[4096];
    while (got.size() < count && WaitReadable(fd_, deadline)) {
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Sends `request` and reads an answer of the expected length.
  Bytes Exchange(const Bytes& request, std::size_t answerLength) {
    if (!Write(request)) return {};
    return Read(answerLength);
  }

 private:
  int fd_;
};

}  // namespace varnel::test
