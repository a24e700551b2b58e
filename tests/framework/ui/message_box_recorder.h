// Records the message boxes shown while it lives and answers each with OK,
// so that tests see what the user would have seen without a real box.
#pragma once

#include <vector>

#include "ui/ui_automation.h"

namespace varnel::test {

class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    posix::ui::SetMessageBoxHandler([this](const posix::ui::MessageBoxCall& call) {
      shown_.push_back(call);
      return IDOK;
    });
  }
  ~MessageBoxRecorder() { posix::ui::SetMessageBoxHandler(nullptr); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  const std::vector<posix::ui::MessageBoxCall>& Shown() const { return shown_; }
  void Clear() { shown_.clear(); }

 private:
  std::vector<posix::ui::MessageBoxCall> shown_;
};

}  // namespace varnel::test
