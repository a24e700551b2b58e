/*
 * Looks for another process that holds a given character device open by walking /proc. Each
 * numeric process entry has its fd folder listed, and each descriptor is stat'ed and compared with
 * the device number. For a Unix98 pseudo-terminal, a process that also holds the /dev/ptmx master
 * serving the same index (read from its fdinfo) is passed over. The first other process found
 * wins, and its command name is read from its comm file.
 */
#include "comm/device_openers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace varnel::posix {
namespace {

constexpr unsigned kUnix98PtySlaveMajor = 136;  // 136..143, 256 terminals each
constexpr unsigned kUnix98PtySlaveMajors = 8;

// The pseudo-terminal's number (N of /dev/pts/N), or -1 for another device.
long PtyIndexOf(dev_t device) {
  const unsigned kind = major(device);
  if (kind < kUnix98PtySlaveMajor || kind >= kUnix98PtySlaveMajor + kUnix98PtySlaveMajors) return -1;
  // Each slave major covers 256 minors; for example major 137 minor 5 gives (1 * 256) + 5 = 261,
  // that is /dev/pts/261.
  return static_cast<long>((kind - kUnix98PtySlaveMajor) * 256 + minor(device));
}

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  // closedir is bound to the pointer, so the directory is closed on every return path, including
  // the early one below.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return names;  // a process that is not ours, or has ended
  while (const dirent* entry = ::readdir(dir.get())) {
    // Only all-digit names are kept: process ids under /proc, descriptor numbers under fd; "self"
    // and "." are skipped.
    if (IsNumber(entry->d_name)) names.emplace_back(entry->d_name);
  }
  return names;
}

// The pseudo-terminal index a master descriptor serves ("tty-index:" in its
// fdinfo), or -1.
long ServedPtyIndex(const std::string& process, const std::string& fd) {
  std::ifstream info(process + "/fdinfo/" + fd);
  for (std::string line; std::getline(info, line);) {
    // The offset 10 skips the ten characters of "tty-index:", and strtol skips the blanks after
    // it; a missing or unreadable fdinfo yields -1.
    if (line.starts_with("tty-index:")) return std::strtol(line.c_str() + 10, nullptr, 10);
  }
  return -1;
}

struct Holding {
  bool device = false;  // has the device open
  bool master = false;  // serves it, as its pseudo-terminal's master
};

Holding WhatProcessHolds(const std::string& process, dev_t device, long ptyIndex) {
  Holding holding;
  for (const std::string& fd : Entries(process + "/fd")) {
    struct stat info {};
    // stat follows the descriptor's link to the device itself; descriptors that have closed
    // meanwhile, or are not character devices, are skipped.
    if (::stat((process + "/fd/" + fd).c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
    if (info.st_rdev == device) {
      holding.device = true;
    } else if (ptyIndex >= 0 && major(info.st_rdev) == 5 && minor(info.st_rdev) == 2 &&  // /dev/ptmx
               ServedPtyIndex(process, fd) == ptyIndex) {
      holding.master = true;
    }
  }
  return holding;
}

std::string CommandName(const std::string& process) {
  std::string name;
  std::getline(std::ifstream(process + "/comm"), name);
  return name;
}

}  // namespace

std::optional<DeviceOpener> FindOtherOpener(dev_t device) {
  const long ptyIndex = PtyIndexOf(device);
  const pid_t self = ::getpid();
  for (const std::string& pid : Entries("/proc")) {
    const pid_t id = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
    // This process is skipped, so the port's own descriptor never counts as a competitor.
    if (id == self) continue;
    const std::string process = "/proc/" + pid;
    const Holding holding = WhatProcessHolds(process, device, ptyIndex);
    if (holding.device && !holding.master) return DeviceOpener{CommandName(process), id};
  }
  return std::nullopt;
}

}  // namespace varnel::posix
