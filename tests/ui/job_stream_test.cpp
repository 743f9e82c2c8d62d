// Receiving a stream into the data file: exact bytes, flat memory, any read sizes.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/wire_bytes.h"
#include "ui/job_stream.h"

namespace hcy::test {
namespace {

using hcy::ui::JobOutcome;
using hcy::ui::StreamResult;

// Serves `stream` in reads whose sizes follow `sizes` cyclically (each cut to the room
// asked for), then ends with ERROR_BROKEN_PIPE, or with `failure` after `failAfter` bytes.
struct ScriptedStream {
  Bytes stream;
  std::vector<DWORD> sizes{65536};
  size_t failAfter = SIZE_MAX;
  DWORD failure = 0;

  size_t offset = 0;
  size_t call = 0;
  Bytes written;
  size_t largestLag = 0;  // bytes received but not yet written, at its largest
  DWORD writeFailsAfter = UINT32_MAX;

  StreamResult Run() {
    hcy::ui::StreamReader read = [this](BYTE* into, DWORD room, DWORD* got) -> BOOL {
      largestLag = std::max(largestLag, offset - written.size());
      if (offset >= failAfter) {
        SetLastError(failure);
        return FALSE;
      }
      if (offset == stream.size()) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      size_t count = std::min<size_t>({sizes[call++ % sizes.size()], room, stream.size() - offset, failAfter - offset});
      std::copy_n(stream.begin() + static_cast<long>(offset), count, into);
      offset += count;
      *got = static_cast<DWORD>(count);
      return TRUE;
    };
    hcy::ui::DataWriter write = [this](const BYTE* bytes, DWORD count) -> BOOL {
      if (written.size() + count > writeFailsAfter) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
      }
      written.insert(written.end(), bytes, bytes + count);
      return TRUE;
    };
    return hcy::ui::ReceiveJobStream(read, write);
  }
};

TEST(JobStream, LargeJobArrivesExactlyWithFlatMemory) {
  const Bytes data = PatternBytes(5 * 1024 * 1024 + 17, 7);
  struct ReadPattern {
    const char* name;
    std::vector<DWORD> sizes;
  } patterns[] = {
      {"64 KiB reads", {65536}},
      {"4 KiB reads", {4096}},
      {"mixed odd reads", {1, 4095, 70001, 13, 0, 65536, 333}},
  };
  for (const ReadPattern& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    ScriptedStream script;
    script.stream = Concat({data, EndTrailer(12, u"Big job")});
    script.sizes = pattern.sizes;
    StreamResult result = script.Run();
    EXPECT_EQ(result.readError, 0u);
    EXPECT_EQ(result.writeError, 0u);
    EXPECT_EQ(result.received, script.stream.size());
    EXPECT_EQ(result.dataBytes, data.size());
    EXPECT_EQ(result.ending.outcome, JobOutcome::Completed);
    EXPECT_EQ(result.ending.pages, 12);
    EXPECT_EQ(result.ending.document, u"Big job");
    EXPECT_TRUE(script.written == data);
    // Only the possible ending and one buffer's worth of reads are ever held back.
    EXPECT_LE(script.largestLag, hcy::ui::kMaxEndingBytes + 2 * hcy::ui::kStreamReadBytes);
  }
}

TEST(JobStream, EndingSplitAcrossReadsAtEveryOffset) {
  const Bytes endings[] = {EndTrailer(5, u"Split"), CancelMarker()};
  for (const Bytes& ending : endings) {
    for (size_t cut = 0; cut <= ending.size(); cut += 3) {
      SCOPED_TRACE(cut);
      // Reads of 64 KiB end at 256 KiB, which lies `cut` bytes into the ending.
      const Bytes data = PatternBytes(4 * 65536 - cut, static_cast<uint32_t>(cut));
      ScriptedStream script;
      script.stream = Concat({data, ending});
      StreamResult result = script.Run();
      EXPECT_EQ(result.ending.outcome, ending.size() == 26 ? JobOutcome::Cancelled : JobOutcome::Completed);
      EXPECT_TRUE(script.written == data);
    }
  }
}

TEST(JobStream, StreamsWithoutEndingAreAllData) {
  struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"nothing at all", {}},
      {"short data", AsciiBytes("abc")},
      {"large data", PatternBytes(1000000, 9)},
      {"data ending in a partial trailer", Concat({PatternBytes(200000, 4), EndMarker(), AsciiBytes("2\t")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream script;
    script.stream = c.stream;
    StreamResult result = script.Run();
    EXPECT_EQ(result.ending.outcome, JobOutcome::Incomplete);
    EXPECT_EQ(result.dataBytes, c.stream.size());
    EXPECT_TRUE(script.written == c.stream);
  }
}

TEST(JobStream, ReadFailureKeepsEverythingAsData) {
  ScriptedStream script;
  script.stream = Concat({PatternBytes(100000, 5), EndTrailer(1, u"x")});
  script.failAfter = script.stream.size();  // the whole trailer arrived, then the pipe failed
  script.failure = ERROR_GEN_FAILURE;
  StreamResult result = script.Run();
  EXPECT_EQ(result.readError, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(result.ending.outcome, JobOutcome::Incomplete);
  EXPECT_TRUE(script.written == script.stream);
}

TEST(JobStream, WriteFailureStopsReading) {
  ScriptedStream script;
  script.stream = PatternBytes(2000000, 6);
  script.writeFailsAfter = 100000;
  StreamResult result = script.Run();
  EXPECT_EQ(result.writeError, static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_LT(script.offset, script.stream.size());
}

}  // namespace
}  // namespace hcy::test
