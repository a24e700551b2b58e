#include "comm/receive_pacing.h"

#include <algorithm>

namespace varnel::posix {

bool ReceivePacing::HoldAfter(std::size_t count, bool gatheredByAHold) {
  if (readsSinceWrite_ <= kReadsPerCommand) ++readsSinceWrite_;
  if (!gatheredByAHold) {
    // The largest burst since the last hold: a reply the line cut into two
    // reads is still one burst to compare the next hold with.
    burst_ = std::max(burst_, count);
  } else {
    if (count <= burst_ && count <= kLargestAnswer) {
      answersUs_ = true;  // the hold gathered no more than one burst
      readsSinceLook_ = 0;
    }
    burst_ = 0;
  }
  if (answersUs_ && readsSinceWrite_ <= kReadsPerCommand && ++readsSinceLook_ < kReadsBetweenLooks)
    return false;
  answersUs_ = false;  // hold again: the next read tells what the line does now
  return true;
}

}  // namespace varnel::posix
