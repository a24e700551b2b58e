// civ-transceiver-sim: a simulated Icom CI-V transceiver on a pseudo-terminal,
// for trying Varnel without a radio, for the tests and for the benchmarks;
// with --lan, on the network instead, as a network radio (lan_server.h).
//
// One thread, one poll loop: it sleeps until the controller sends bytes, the
// line can take more output, a line arrives on standard input, a paced stream
// frame falls due, or a stop signal comes. Nothing runs while it is idle.
//
// The speed the controller set its side of the line to is read from the
// pseudo-terminal before the radio hears or says anything, so that a radio
// with a fixed speed (--baud) answers in clear only at that speed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "civ/civ.h"
#include "civ_sim/civ_radio.h"
#include "civ_sim/sim_options.h"
#include "civ_sim/stream_frames.h"
#include "civ_sim/stream_pacer.h"
#include "lan_server.h"
#include "operator_input.h"
#include "port_registration.h"
#include "pseudo_terminal.h"

namespace varnel::civsim {
namespace {

constexpr const char* kProgram = "civ-transceiver-sim";
// Stream frames are queued in batches of about this size, so that each write
// hands the line a good amount at once.
constexpr std::size_t kStreamBatchBytes = 16384;

int g_stopPipeWrite = -1;

void OnStopSignal(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(g_stopPipeWrite, &byte, 1);
}

// Stop signals are turned into a readable pipe, so the poll loop sees them.
std::optional<int> InstallStopSignals() {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  for (const int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  g_stopPipeWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return fds[0];
}

class Simulator {
 public:
  Simulator(const SimOptions& options, const PseudoTerminal& terminal)
      : radio_(options.radio), terminal_(terminal), master_(terminal.masterFd()) {
    if (options.stream) stream_.emplace(*options.stream);
  }

  // Serves until a stop signal or the end of standard input. Returns the
  // process exit code.
  int Run(int stopFd) {
    pollfd fds[3] = {{master_, 0, 0}, {stopFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (stream_) stream_->Restart(Clock::now());
    for (;;) {
      QueueStreamFrames();
      fds[0].events = static_cast<short>(POLLIN | (pending_.size() > sent_ ? POLLOUT : 0));
      if (poll(fds, 3, PollTimeout()) < 0) {
        if (errno == EINTR) continue;
        return Fail("poll");
      }
      if (fds[1].revents != 0) return 0;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
        // Cannot happen while the held slave keeps the line up; never spin on it.
        std::fprintf(stderr, "%s: the pseudo-terminal failed\n", kProgram);
        return 1;
      }
      if (fds[2].revents != 0) {
        radio_.SetLineSpeed(terminal_.LineSpeed());
        if (!operator_.Read(radio_, pending_)) return 0;
      }
      if ((fds[0].revents & POLLIN) != 0 && !ReceiveFromController()) return Fail("read");
      if ((fds[0].revents & POLLOUT) != 0 && !SendToController()) return Fail("write");
    }
  }

 private:
  static int Fail(const char* what) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, what, std::strerror(errno));
    return 1;
  }

  using Clock = StreamPacer::Clock;

  bool StreamHasMore() const { return stream_ && stream_->HasMore(); }

  // The poll's timeout: until the next paced frame falls due, or none while
  // the line has bytes to take or nothing is paced.
  int PollTimeout() const {
    const auto due = stream_ ? stream_->NextDue() : std::nullopt;
    if (!due || pending_.size() > sent_) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 1000));
  }

  void QueueStreamFrames() {
    if (!stream_ || pending_.size() - sent_ >= stream_->settings().frameLength) return;
    const std::uint64_t due = stream_->Due(Clock::now());
    if (!StreamHasMore() || stream_->sent() >= due) return;
    radio_.SetLineSpeed(terminal_.LineSpeed());
    std::vector<std::uint8_t> frames;
    while (pending_.size() - sent_ + frames.size() < kStreamBatchBytes && StreamHasMore() &&
           stream_->sent() < due) {
      AppendStreamFrame(radio_.address(),
                        static_cast<std::uint32_t>(stream_->sent() % kStreamSequenceModulus),
                        stream_->settings().frameLength, frames);
      stream_->CountSent();
    }
    radio_.Transmit(frames, pending_);
  }

  bool ReceiveFromController() {
    std::uint8_t buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    radio_.SetLineSpeed(terminal_.LineSpeed());
    radio_.Receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), pending_);
    return true;
  }

  bool SendToController() {
    const ssize_t put = write(master_, pending_.data() + sent_, pending_.size() - sent_);
    if (put < 0) return errno == EAGAIN || errno == EINTR;
    sent_ += static_cast<std::size_t>(put);
    if (sent_ == pending_.size()) {
      pending_.clear();
      sent_ = 0;
    } else if (sent_ > kStreamBatchBytes) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent_));
      sent_ = 0;
    }
    return true;
  }

  CivRadio radio_;
  std::optional<StreamPacer> stream_;
  const PseudoTerminal& terminal_;
  int master_;
  std::vector<std::uint8_t> pending_;  // bytes for the line; the first sent_ are written
  std::size_t sent_ = 0;
  OperatorInput operator_;
};

// "Simulated CI-V transceiver IC-705 (addr A4h)": the model its read ID names.
std::string FriendlyName(const RadioSettings& radio) {
  char name[96];
  if (const auto model = varnel::civ::ModelName(radio.modelId)) {
    std::snprintf(name, sizeof name, "Simulated CI-V transceiver %.*s (addr %02Xh)",
                  static_cast<int>(model->size()), model->data(), radio.address);
  } else {
    std::snprintf(name, sizeof name, "Simulated CI-V transceiver model ID %02Xh (addr %02Xh)", radio.modelId,
                  radio.address);
  }
  return name;
}

int Main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.options) {
    std::fprintf(stderr, "%s: %s\n\n%s", kProgram, parsed.error.c_str(), UsageText().c_str());
    return 2;
  }
  const SimOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }

  std::optional<std::string> password;
  if (options.lan) {
    std::string error;
    password = ReadPasswordFile(options.lan->passwordFile, error);
    if (!password) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return 2;
    }
  }
  const auto stopFd = InstallStopSignals();
  if (!stopFd) {
    std::fprintf(stderr, "%s: pipe: %s\n", kProgram, std::strerror(errno));
    return 1;
  }
  if (options.lan) return ServeLan(options, std::move(*password), *stopFd);
  std::string error;
  const auto terminal = PseudoTerminal::Open(error);
  if (!terminal) {
    std::fprintf(stderr, "%s: cannot open a pseudo-terminal: %s\n", kProgram, error.c_str());
    return 1;
  }
  const auto registration =
      options.registerPort ? PortRegistration::Register(terminal->slavePath(), FriendlyName(options.radio))
                           : std::nullopt;
  if (options.registerPort) {
    if (!registration) {
      std::fprintf(stderr,
                   "%s: cannot add %s to the port map (not writable, or no free COM number); "
                   "--no-register runs without it\n",
                   kProgram, terminal->slavePath().c_str());
      return 1;
    }
    std::printf("COM%d %s\n", registration->comNumber(), terminal->slavePath().c_str());
  } else {
    std::printf("- %s\n", terminal->slavePath().c_str());
  }
  std::fflush(stdout);

  Simulator simulator(options, *terminal);
  return simulator.Run(*stopFd);
}

}  // namespace
}  // namespace varnel::civsim

int main(int argc, char** argv) { return varnel::civsim::Main(argc, argv); }
