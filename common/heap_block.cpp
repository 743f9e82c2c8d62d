#include "common/heap_block.h"

#include <string.h>

void* AllocZeroed(SIZE_T bytes) {
  void* block = GlobalAlloc(GMEM_FIXED, bytes);
  if (block == nullptr) {
    return nullptr;
  }
  memset(block, 0, bytes);
  return block;
}

BOOL FreeBlock(void* block) {
  if (block == nullptr) {
    return TRUE;
  }
  return GlobalFree(block) == nullptr ? TRUE : FALSE;
}

LPWSTR DuplicateString(LPCWSTR text) {
  if (text == nullptr) {
    return nullptr;
  }
  SIZE_T length = 0;
  while (text[length] != 0) {
    ++length;
  }
  SIZE_T bytes = (length + 1) * sizeof(WCHAR);
  LPWSTR copy = static_cast<LPWSTR>(AllocZeroed(bytes));
  if (copy == nullptr) {
    return nullptr;
  }
  memcpy(copy, text, bytes);
  return copy;
}
