// Memory blocks of GlobalAlloc. Nothing here moves memory, so a block's
// handle is its address, whatever the flags.
#include <cstdlib>

#include "api/win32_kernel.h"

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* block = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(bytes != 0 ? bytes : 1, 1)
                                             : std::malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

LPVOID GlobalLock(HGLOBAL memory) { return memory; }

// No lock is counted: every unlock leaves the block unlocked.
BOOL GlobalUnlock(HGLOBAL) {
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  std::free(memory);
  return nullptr;
}
