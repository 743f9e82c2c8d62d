// The registry tree held in memory: copying, dating, writing out and freeing a
// tree keep to a small stack however deep the tree is.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "platform/posix/registry/reg_file.h"
#include "platform/posix/registry/registry_tree.h"

namespace hcy {
namespace {

constexpr size_t kLevels = 4000;
constexpr size_t kStackBytes =
    64 * 1024; // far less than one stack frame per level needs

struct DeepTreeWalks {
  size_t copiedDepth = 0;
  ULONGLONG deepestWriteTime = 0;
  bool deepestValueWritten = false;
  bool freed = false;
};

void *WalkADeepTree(void *argument) {
  DeepTreeWalks &result = *static_cast<DeepTreeWalks *>(argument);
  RegKeyRecord root;
  RegKeyRecord *key = &root;
  for (size_t i = 0; i < kLevels; ++i)
    key = &AddSubkey(*key, u"k", nullptr);
  PutValue(*key, u"v", REG_DWORD, {7, 0, 0, 0});

  RegKeyRecord copy = root;
  CarryWriteTimes(copy, nullptr, 42);
  const RegKeyRecord *walk = &copy;
  while (!walk->subkeys.empty()) {
    walk = &walk->subkeys.front();
    ++result.copiedDepth;
  }
  result.deepestWriteTime = walk->lastWrite;
  std::string text = WriteRegFile(copy);
  result.deepestValueWritten =
      text.ends_with("\\k\\k]\n\"v\"=dword:00000007\n\n");
  copy = RegKeyRecord();
  result.freed = copy.subkeys.empty();
  return nullptr; // `root` is freed here
}

TEST(RegistryTree, WalksOfADeepTreeNeedNoStackPerLevel) {
  DeepTreeWalks result;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStackBytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, WalkADeepTree, &result), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(result.copiedDepth, kLevels);
  EXPECT_EQ(result.deepestWriteTime, 42u);
  EXPECT_TRUE(result.deepestValueWritten);
  EXPECT_TRUE(result.freed);
}

} // namespace
} // namespace hcy
