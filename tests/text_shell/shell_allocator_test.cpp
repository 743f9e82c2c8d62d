// On Windows the task allocator is reached through its C table of methods, as in the Linux
// layer, so the same calls compile against both.
#if defined(_WIN32)
#define CINTERFACE
#endif
#include <gtest/gtest.h>

#include <string.h>

#include "platform/platform.h"
#include "tests/support/wine.h"

namespace {

// An interface identifier as QueryInterface takes it.
#if defined(_WIN32)
const IID& Iid(const BYTE* bytes) { return *reinterpret_cast<const IID*>(bytes); }
#else
const void* Iid(const BYTE* bytes) { return bytes; }
#endif

alignas(4) const BYTE kIidMalloc[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
alignas(4) const BYTE kIidOther[16] = {9, 9, 9, 9, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

TEST(ShellAllocator, BlocksAllocateResizeAndFree) {
  IMalloc* malloc = nullptr;
  ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
  ASSERT_NE(malloc, nullptr);
  const IMallocVtbl& m = *malloc->lpVtbl;

  char* block = static_cast<char*>(m.Alloc(malloc, 10));
  ASSERT_NE(block, nullptr);
  memcpy(block, "0123456789", 10);
  EXPECT_EQ(m.GetSize(malloc, block), SIZE_T(10));
  EXPECT_EQ(m.DidAlloc(malloc, block), 1);

  char* grown = static_cast<char*>(m.Realloc(malloc, block, 4000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(memcmp(grown, "0123456789", 10), 0);
  EXPECT_EQ(m.GetSize(malloc, grown), SIZE_T(4000));

  char local = 0;
  EXPECT_EQ(m.DidAlloc(malloc, &local), 0);
  EXPECT_EQ(m.GetSize(malloc, nullptr), SIZE_T(-1));
  m.Free(malloc, &local);  // not the allocator's: left alone
  m.Free(malloc, grown);
  EXPECT_EQ(m.DidAlloc(malloc, grown), 0);
  EXPECT_EQ(m.Realloc(malloc, m.Alloc(malloc, 8), 0), nullptr);  // size 0 frees
  m.Free(malloc, nullptr);
  m.Release(malloc);
}

TEST(ShellAllocator, ReferencesAndInterfaces) {
  IMalloc* first = nullptr;
  IMalloc* second = nullptr;
  ASSERT_EQ(SHGetMalloc(&first), S_OK);
  ASSERT_EQ(SHGetMalloc(&second), S_OK);
  EXPECT_EQ(first, second);  // one allocator per process
  ULONG count = first->lpVtbl->AddRef(first);
  EXPECT_EQ(first->lpVtbl->Release(first), count - 1);

  void* object = nullptr;
  EXPECT_EQ(first->lpVtbl->QueryInterface(first, Iid(kIidMalloc), &object), S_OK);
  EXPECT_EQ(object, first);
  first->lpVtbl->Release(first);
  object = first;
  EXPECT_LT(first->lpVtbl->QueryInterface(first, Iid(kIidOther), &object), 0);
  // COM's rule: a failed QueryInterface leaves null behind. Wine's allocator leaves the
  // pointer as it was.
  if (!hcy::test::RunningOnWine()) {
    EXPECT_EQ(object, nullptr);
  }

  second->lpVtbl->Release(second);
  first->lpVtbl->Release(first);
}

TEST(ShellAllocator, NullResultPointer) {
  // Wine's SHGetMalloc writes through the null pointer.
  if (hcy::test::RunningOnWine()) GTEST_SKIP() << "Wine does not check the result pointer";
  EXPECT_EQ(SHGetMalloc(nullptr), E_INVALIDARG);
}

}  // namespace
