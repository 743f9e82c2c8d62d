// Port enumeration: sizes, the packed buffer layout at levels 1 and 2, too small buffers,
// bad levels, the infrared port and allocation failures.
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "monitor/monitor_operations.h"
#include "monitor/port_enum.h"
#include "platform/platform_test.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/monitor/record_sizes.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;
using Bytes = std::vector<BYTE>;

const std::u16string kMonitorText = u"Halcyra Monitor";
const std::u16string kDescriptionText = u"Halcyra";

DWORD StringBytes(const std::u16string& text) { return static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)); }

DWORD Level1Size(const std::u16string& name) { return kPortInfo1Size + StringBytes(name); }

DWORD Level2Size(const std::u16string& name) {
  return kPortInfo2Size + StringBytes(name) + StringBytes(kMonitorText) +
         StringBytes(kDescriptionText);
}

DWORD ExpectedSize(DWORD level, const Names& names) {
  DWORD total = 0;
  for (const std::u16string& name : names) total += level == 1 ? Level1Size(name) : Level2Size(name);
  return total;
}

// The records are the spooler's: their sizes and field offsets must be the platform's own,
// or a spooler built against the system's headers reads the wrong bytes.
TEST(PortInfoRecordTest, SizesAndFieldsAreThePlatformLayout) {
  const size_t pointer = kThirtyTwoBit ? 4 : 8;
  struct Figure {
    const char* what;
    size_t actual;
    size_t expected;
  };
  const Figure figures[] = {
      {"PORT_INFO_1W size", sizeof(PORT_INFO_1W), kPortInfo1Size},
      {"PORT_INFO_2W size", sizeof(PORT_INFO_2W), kPortInfo2Size},
      {"pPortName", offsetof(PORT_INFO_2W, pPortName), 0},
      {"pMonitorName", offsetof(PORT_INFO_2W, pMonitorName), pointer},
      {"pDescription", offsetof(PORT_INFO_2W, pDescription), 2 * pointer},
      {"fPortType", offsetof(PORT_INFO_2W, fPortType), 3 * pointer},
      {"Reserved", offsetof(PORT_INFO_2W, Reserved), 3 * pointer + 4},
  };
  for (const Figure& f : figures) EXPECT_EQ(f.actual, f.expected) << f.what;
}

class PortEnumTest : public MonitorTest {
 protected:
  // Starts a monitor with `stored` ports.
  void StartWith(const Names& stored) {
    StorePorts(stored);
    ASSERT_NE(Start(), nullptr);
  }
  BOOL Enum(DWORD level, LPBYTE buffer, DWORD size) {
    return EnumPorts(monitor(), nullptr, level, buffer, size, &needed, &returned);
  }
  DWORD needed = 0xDEADBEEF;
  DWORD returned = 0xDEADBEEF;
};

TEST_F(PortEnumTest, NoPortsSucceedsWithNullBuffer) {
  StartWith({});
  for (DWORD level : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    needed = returned = 0xDEADBEEF;
    EXPECT_TRUE(Enum(level, nullptr, 0));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
  }
}

// With slack, the strings are still packed from the buffer's end and the gap lies between
// the records and the strings.
TEST_F(PortEnumTest, Level1Layout) {
  const Names ports = {u"FILE:", u"IR"};
  StartWith(ports);
  const DWORD size = ExpectedSize(1, ports);
  EXPECT_EQ(size, kThirtyTwoBit ? 26u : 34u);  // two records, "FILE:" in 12 bytes, "IR" in 6
  EXPECT_FALSE(Enum(1, nullptr, 0));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, size);

  for (DWORD slack : {0u, 10u}) {
    SCOPED_TRACE(testing::Message() << slack << " bytes of slack");
    Bytes buffer(size + slack, 0xAB);
    ASSERT_TRUE(Enum(1, buffer.data(), static_cast<DWORD>(buffer.size())));
    EXPECT_EQ(needed, size);
    ASSERT_EQ(returned, 2u);
    const PORT_INFO_1W* records = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    LPBYTE end = buffer.data() + buffer.size();
    EXPECT_EQ(reinterpret_cast<LPBYTE>(records[0].pName), end - 12);
    EXPECT_EQ(reinterpret_cast<LPBYTE>(records[1].pName), end - 12 - 6);
    EXPECT_EQ(std::u16string(records[0].pName), u"FILE:");
    EXPECT_EQ(std::u16string(records[1].pName), u"IR");
    if (slack == 0) {
      EXPECT_EQ(reinterpret_cast<LPBYTE>(records[1].pName), buffer.data() + 2 * kPortInfo1Size);
    }
  }
}

TEST_F(PortEnumTest, Level2Layout) {
  const Names ports = {u"FILE:", u"HALCYRA1:"};
  StartWith(ports);
  const DWORD size = ExpectedSize(2, ports);
  // Per port its record and 2 x (name + monitor name + description + 3 terminators) bytes.
  EXPECT_EQ(size, kThirtyTwoBit ? (20u + 60u) + (20u + 68u) : (32u + 60u) + (32u + 68u));
  Bytes buffer(size, 0xAB);
  ASSERT_TRUE(Enum(2, buffer.data(), size));
  EXPECT_EQ(needed, size);
  ASSERT_EQ(returned, 2u);

  const PORT_INFO_2W* records = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  LPBYTE end = buffer.data() + size;
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    const PORT_INFO_2W& info = records[i];
    // Each port's strings lie below the previous port's: name, monitor name, description.
    end -= StringBytes(ports[i]);
    EXPECT_EQ(reinterpret_cast<LPBYTE>(info.pPortName), end);
    end -= StringBytes(kMonitorText);
    EXPECT_EQ(reinterpret_cast<LPBYTE>(info.pMonitorName), end);
    end -= StringBytes(kDescriptionText);
    EXPECT_EQ(reinterpret_cast<LPBYTE>(info.pDescription), end);
    EXPECT_EQ(std::u16string(info.pPortName), ports[i]);
    EXPECT_EQ(std::u16string(info.pMonitorName), kMonitorText);
    EXPECT_EQ(std::u16string(info.pDescription), kDescriptionText);
    EXPECT_EQ(info.fPortType, static_cast<DWORD>(PORT_TYPE_WRITE | PORT_TYPE_READ));
    EXPECT_EQ(info.Reserved, 0u);
  }
  EXPECT_EQ(end, buffer.data() + 2 * kPortInfo2Size);
}

// The caller's buffer may start at any address and have any size: records at an odd
// address and strings at odd addresses (an odd size puts them there) are stored byte by
// byte, in the same layout.
TEST_F(PortEnumTest, UnalignedBufferAndOddSize) {
  const Names ports = {u"FILE:", u"HALCYRA1:"};
  StartWith(ports);
  struct Case {
    DWORD level;
    size_t offset;  // of the buffer from an aligned address
    DWORD slack;    // bytes beyond the size needed
  };
  const Case cases[] = {{1, 1, 0}, {1, 0, 1}, {2, 1, 0}, {2, 0, 1}, {2, 3, 3}};
  auto pointerAt = [](const BYTE* at) {
    LPBYTE pointer = nullptr;
    memcpy(&pointer, at, sizeof pointer);
    return pointer;
  };
  auto textAt = [](const BYTE* at, size_t length) {
    std::u16string text(length + 1, u'#');
    memcpy(text.data(), at, (length + 1) * sizeof(WCHAR));
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", offset " << c.offset << ", slack " << c.slack);
    const DWORD size = ExpectedSize(c.level, ports) + c.slack;
    Bytes storage(size + 16, 0xAB);
    LPBYTE buffer = storage.data() + c.offset;
    ASSERT_TRUE(Enum(c.level, buffer, size));
    ASSERT_EQ(returned, 2u);
    LPBYTE end = buffer + size;
    for (size_t i = 0; i < ports.size(); ++i) {
      const Names strings = c.level == 1 ? Names{ports[i]} : Names{ports[i], kMonitorText, kDescriptionText};
      const size_t offsets[] = {offsetof(PORT_INFO_2W, pPortName), offsetof(PORT_INFO_2W, pMonitorName),
                                offsetof(PORT_INFO_2W, pDescription)};
      const BYTE* record = buffer + i * (c.level == 1 ? kPortInfo1Size : kPortInfo2Size);
      for (size_t k = 0; k < strings.size(); ++k) {
        end -= StringBytes(strings[k]);
        EXPECT_EQ(pointerAt(record + offsets[k]), end);
        EXPECT_EQ(textAt(end, strings[k].size()), strings[k] + u'\0');
      }
      if (c.level == 2) {
        DWORD portType = 0, reserved = 0xFFFF;
        memcpy(&portType, record + offsetof(PORT_INFO_2W, fPortType), sizeof portType);
        memcpy(&reserved, record + offsetof(PORT_INFO_2W, Reserved), sizeof reserved);
        EXPECT_EQ(portType, static_cast<DWORD>(PORT_TYPE_WRITE | PORT_TYPE_READ));
        EXPECT_EQ(reserved, 0u);
      }
    }
    EXPECT_EQ(end, buffer + 2 * (c.level == 1 ? kPortInfo1Size : kPortInfo2Size) + c.slack);
  }
}

TEST_F(PortEnumTest, OneByteShortLeavesBufferAndCountUntouched) {
  const Names ports = {u"FILE:", u"COM1:"};
  StartWith(ports);
  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const DWORD size = ExpectedSize(level, ports);
    Bytes buffer(size, 0xAB);
    const Bytes before = buffer;
    needed = returned = 0xDEADBEEF;
    EXPECT_FALSE(Enum(level, buffer.data(), size - 1));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, size);
    EXPECT_EQ(returned, 0xDEADBEEFu);
    EXPECT_EQ(buffer, before);
  }
}

TEST_F(PortEnumTest, BadLevelWithPortsFails) {
  StartWith({u"FILE:"});
  for (DWORD level : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    Bytes buffer(64, 0xAB);
    EXPECT_FALSE(Enum(level, buffer.data(), static_cast<DWORD>(buffer.size())));
    EXPECT_LAST_ERROR(ERROR_INVALID_LEVEL);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
  }
}

TEST_F(PortEnumTest, InfraredPortAppearsBetweenCalls) {
  StartWith({u"FILE:"});
  Bytes buffer(1024);
  ASSERT_TRUE(Enum(1, buffer.data(), static_cast<DWORD>(buffer.size())));
  EXPECT_EQ(needed, ExpectedSize(1, {u"FILE:"}));
  EXPECT_EQ(returned, 1u);

  PlatformTestSetInfrared(TRUE);
  ASSERT_TRUE(Enum(1, buffer.data(), static_cast<DWORD>(buffer.size())));
  EXPECT_EQ(needed, ExpectedSize(1, {u"FILE:", u"IR"}));
  ASSERT_EQ(returned, 2u);
  EXPECT_EQ(std::u16string(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[1].pName), u"IR");
  // Only one "IR" however often it is offered.
  ASSERT_TRUE(Enum(1, buffer.data(), static_cast<DWORD>(buffer.size())));
  EXPECT_EQ(returned, 2u);
}

TEST_F(PortEnumTest, RefusesBadHandleAndMissingOutputs) {
  StartWith({u"FILE:"});
  MonitorContext notAMonitor = {0, nullptr, nullptr, nullptr};
  EXPECT_FALSE(EnumPorts(&notAMonitor, nullptr, 1, nullptr, 0, &needed, &returned));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(EnumPorts(monitor(), nullptr, 1, nullptr, 0, nullptr, &returned));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(EnumPorts(monitor(), nullptr, 1, nullptr, 0, &needed, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

// Each allocation of an enumeration fails in turn: the call fails with
// ERROR_NOT_ENOUGH_MEMORY, counts no more records than it filled and leaves no block.
TEST_F(PortEnumTest, EveryAllocationFailureIsClean) {
  const Names ports = {u"FILE:", u"COM1:"};
  StartWith(ports);
  for (DWORD level : {1u, 2u}) {
    const DWORD size = ExpectedSize(level, ports);
    bool sawFailure = false;
    for (ULONGLONG n = 1;; ++n) {
      ASSERT_LT(n, 100u) << "an enumeration never got through without an allocation failure";
      SCOPED_TRACE(testing::Message() << "level " << level << ", allocation " << n << " fails");
      Bytes buffer(size);
      needed = returned = 0xDEADBEEF;
      const LONGLONG liveBefore = PlatformTestLiveBlocks();
      const ULONGLONG countBefore = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION);
      PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, n, FALSE);
      const BOOL ok = Enum(level, buffer.data(), size);
      const DWORD error = GetLastError();
      PlatformTestFailCalls(0, 0, 0, FALSE);
      EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
      if (PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION) - countBefore < n) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(returned, 2u);
        break;
      }
      sawFailure = true;
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
      EXPECT_TRUE(returned == 0xDEADBEEFu || returned < 2u) << returned;
    }
    // Level 1 needs no temporary block; level 2 loads its texts for every port.
    EXPECT_EQ(sawFailure, level == 2);
  }
}

TEST(PackStringsTest, NullEntryTakesNoRoom) {
  struct Record {
    LPWSTR first;
    LPWSTR second;
    LPWSTR third;
  };
  alignas(Record) BYTE buffer[64];
  memset(buffer, 0xAB, sizeof(buffer));
  const LPCWSTR strings[] = {u"ab", nullptr, u"c"};
  const DWORD offsets[] = {offsetof(Record, first), offsetof(Record, second), offsetof(Record, third)};
  LPBYTE end = PackStrings(strings, 3, buffer, offsets, buffer + sizeof(buffer));
  const Record* record = reinterpret_cast<const Record*>(buffer);
  EXPECT_EQ(reinterpret_cast<LPBYTE>(record->first), buffer + 64 - 6);
  EXPECT_EQ(record->second, nullptr);
  EXPECT_EQ(reinterpret_cast<LPBYTE>(record->third), buffer + 64 - 6 - 4);
  EXPECT_EQ(end, buffer + 64 - 10);
  EXPECT_EQ(std::u16string(record->first), u"ab");
  EXPECT_EQ(std::u16string(record->third), u"c");
}

TEST(PortInfoSizeTest, OtherLevelsNeedNothing) {
  PortEntry port = {};
  WCHAR name[] = u"FILE:";
  port.name = name;
  EXPECT_EQ(PortInfoSize(1, &port), Level1Size(u"FILE:"));
  EXPECT_EQ(PortInfoSize(0, &port), 0u);
  EXPECT_EQ(PortInfoSize(3, &port), 0u);
}

}  // namespace
}  // namespace hcy::test
