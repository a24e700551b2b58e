#include "comm/receive_pacing.h"

namespace varnel::posix {

std::optional<ReceivePacing::Clock::time_point> ReceivePacing::BytesRead(std::size_t count,
                                                                         Clock::time_point now) {
  const bool waitedOutAHold = holdEnd_ && now >= *holdEnd_ && now - *holdEnd_ < kFoundAtTheEnd;
  if (!waitedOutAHold) {
    burst_ = count;
  } else if (count <= burst_ && count <= kLargestAnswer) {
    answersUs_ = true;  // the hold gathered no more than one burst
    readsSinceLook_ = 0;
  }
  holdEnd_.reset();
  if (answersUs_ && ++readsSinceLook_ < kReadsBetweenLooks) return std::nullopt;
  answersUs_ = false;  // hold again: the next read tells what the line does now
  holdEnd_ = now + kHold;
  return holdEnd_;
}

}  // namespace varnel::posix
