#include "kernel/user_notices.h"

#include <mutex>
#include <utility>

#include "kernel/thread_suspension.h"

namespace varnel::posix {
namespace {

struct Notices {
  std::mutex mutex;  // taken through KernelLock
  std::vector<std::string> pending;
};

Notices& TheNotices() {
  static Notices* notices = new Notices;  // never destroyed: posted to until the process ends
  return *notices;
}

}  // namespace

void PostUserNotice(std::string text) {
  Notices& notices = TheNotices();
  KernelLock lock(notices.mutex);
  notices.pending.push_back(std::move(text));
}

std::vector<std::string> TakeUserNotices() {
  Notices& notices = TheNotices();
  KernelLock lock(notices.mutex);
  return std::exchange(notices.pending, {});
}

}  // namespace varnel::posix
