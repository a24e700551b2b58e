// Another program holding a device open without a lock, as `cat
// /dev/ttyUSB0` or ModemManager probing a radio does: /bin/cat run under the
// name asked for (the name the system reports for the process), until the
// holder is ended.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace varnel::test {

class DeviceHolder {
 public:
  DeviceHolder(const std::string& device, const std::string& programName) {
    const std::filesystem::path program = folder_.path() / programName;
    std::filesystem::copy_file("/bin/cat", program);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string programPath = program.string();
    char* const arguments[] = {const_cast<char*>(programPath.c_str()), const_cast<char*>(device.c_str()),
                               nullptr};
    if (posix_spawn(&pid_, programPath.c_str(), &actions, nullptr, arguments, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    struct stat wanted {};
    ::stat(device.c_str(), &wanted);
    // Held once one of its descriptors is the device.
    WaitUntil([&] {
      std::error_code ignored;
      for (const auto& fd :
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ignored)) {
        struct stat info {};
        if (::stat(fd.path().c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == wanted.st_rdev)
          return true;
      }
      return false;
    });
  }
  ~DeviceHolder() { End(); }
  DeviceHolder(const DeviceHolder&) = delete;
  DeviceHolder& operator=(const DeviceHolder&) = delete;

  pid_t pid() const { return pid_; }

  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  ScopedTempDir folder_;
  pid_t pid_ = 0;
};

}  // namespace varnel::test
