// The interlocked operations, on the compiler's atomic builtins. They must be lock-free:
// a library fallback would take a lock of this process only, and the value may lie in a
// section that other processes map.
#include "platform/platform.h"

static_assert(__atomic_always_lock_free(sizeof(LONGLONG), nullptr), "64-bit atomics must be lock-free");
static_assert(__atomic_always_lock_free(sizeof(PVOID), nullptr), "pointer atomics must be lock-free");

extern "C" LONGLONG WINAPI InterlockedCompareExchange64(LONGLONG volatile* destination, LONGLONG exchange,
                                                        LONGLONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

extern "C" PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange,
                                                          PVOID comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
