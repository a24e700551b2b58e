// The bytes the program holds from operator new, for tests that check the
// memory stays flat.
#pragma once

#include <cstdint>

namespace varnel::icom_lan::testing {

std::int64_t HeapBytesInUse();

}  // namespace varnel::icom_lan::testing
