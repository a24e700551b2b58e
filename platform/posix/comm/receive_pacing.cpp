#include "comm/receive_pacing.h"

namespace varnel::posix {

bool ReceivePacing::HoldAfter(std::size_t count, bool gatheredByAHold) {
  if (!gatheredByAHold) {
    burst_ = count;
  } else if (count <= burst_ && count <= kLargestAnswer) {
    answersUs_ = true;  // the hold gathered no more than one burst
    readsSinceLook_ = 0;
  }
  if (answersUs_ && ++readsSinceLook_ < kReadsBetweenLooks) return false;
  answersUs_ = false;  // hold again: the next read tells what the line does now
  return true;
}

}  // namespace varnel::posix
