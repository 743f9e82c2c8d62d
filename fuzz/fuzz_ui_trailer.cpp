// The UI program's stream receiver (ReceiveJobStream) and its ending parser.
//
// The input is a job stream, optionally followed by a real end trailer or cancel marker
// built from input values, and is fed to the receiver in reads of input-chosen sizes
// (zero-byte reads included), ending with the end of the pipe or, sometimes, a read error.
//
// Checked: every byte is received; the filed data are exactly the stream's first bytes and
// the rest re-encodes to exactly the ending found (data + trailer = input); the result is
// the same as classifying the whole stream at once; an appended trailer or marker is
// always found (a trailer nearer the end, hidden in the document name, may win); after a
// read error every byte is job data.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ui/job_ending.h"
#include "ui/job_stream.h"

namespace {

using hcy::ui::JobEnding;
using hcy::ui::JobOutcome;

const char kEndMarker[] = "@@\rQv3_KTR_Port\n@@EOF\t";  // and its terminator
const char kCancelMarker[] = "@@\rQv3_KTR_Port\n@@CANCEL\t";
// The longest document name the monitor sends: 2047 characters with "yat".
constexpr size_t kMaxNameChars = 2044;

std::vector<BYTE> Trailer(int pages, const std::u16string& name) {
  std::vector<BYTE> bytes(kEndMarker, kEndMarker + sizeof kEndMarker);
  char field[16];
  int length = snprintf(field, sizeof field, "%d\t", pages);
  bytes.insert(bytes.end(), field, field + length);
  for (char16_t unit : u"yat" + name) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  bytes.push_back(0x09);
  bytes.push_back(0x00);
  return bytes;
}

std::vector<BYTE> EndingBytes(const JobEnding& ending) {
  switch (ending.outcome) {
    case JobOutcome::Completed: return Trailer(ending.pages, ending.document);
    case JobOutcome::Cancelled: return std::vector<BYTE>(kCancelMarker, kCancelMarker + sizeof kCancelMarker);
    case JobOutcome::Incomplete:
    case JobOutcome::Failed: break;
  }
  return {};
}

bool SameEnding(const JobEnding& a, const JobEnding& b) {
  return a.outcome == b.outcome && a.dataBytes == b.dataBytes && a.pages == b.pages && a.document == b.document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const int appended = data.ConsumeIntegralInRange<int>(0, 2);  // nothing, a trailer, a marker
  const int pages = data.ConsumeIntegral<int>();
  const bool readError = data.ConsumeIntegralInRange<int>(0, 15) == 0;
  const size_t maxChunk = data.PickValueInArray({size_t{1}, size_t{7}, size_t{512}, size_t{70000}, size_t{200000}});
  std::u16string name;
  if (appended == 1) name = hcy::fuzz::ConsumeWideText(data, kMaxNameChars);
  // Chunk sizes come from a seed of their own, so they do not eat the stream's bytes.
  uint32_t chunkSeed = data.ConsumeIntegral<uint32_t>();
  std::vector<BYTE> stream = data.ConsumeRemainingBytes<BYTE>();
  // Long streams cross the receiver's flushes; a repeat count stretches short inputs.
  if (!stream.empty() && (chunkSeed & 0x80000000u) != 0) {
    size_t repeat = (chunkSeed >> 21 & 0x3FF) + 1;
    std::vector<BYTE> longer;
    for (size_t i = 0; i < repeat; ++i) longer.insert(longer.end(), stream.begin(), stream.end());
    stream.swap(longer);
  }
  const size_t dataEnd = stream.size();
  std::vector<BYTE> ending;
  if (appended == 1) ending = Trailer(pages, name);
  if (appended == 2) ending.assign(kCancelMarker, kCancelMarker + sizeof kCancelMarker);
  stream.insert(stream.end(), ending.begin(), ending.end());

  size_t offset = 0;
  uint32_t state = chunkSeed | 1;
  hcy::ui::StreamReader read = [&](BYTE* into, DWORD room, DWORD* got) -> BOOL {
    if (offset == stream.size()) {
      SetLastError(readError ? ERROR_READ_FAULT : ERROR_BROKEN_PIPE);
      return FALSE;
    }
    state = state * 1103515245u + 12345u;
    size_t chunk = (state >> 8) % (maxChunk + 1);  // 0 is a valid read
    if (chunk > room) chunk = room;
    if (chunk > stream.size() - offset) chunk = stream.size() - offset;
    memcpy(into, stream.data() + offset, chunk);
    offset += chunk;
    *got = static_cast<DWORD>(chunk);
    return TRUE;
  };
  std::vector<BYTE> filed;
  hcy::ui::DataWriter write = [&](const BYTE* from, DWORD count) -> BOOL {
    filed.insert(filed.end(), from, from + count);
    return TRUE;
  };

  hcy::ui::StreamResult result = hcy::ui::ReceiveJobStream(read, write);
  FUZZ_CHECK(result.writeError == 0, "the writer never fails, yet writeError is %u",
             static_cast<unsigned>(result.writeError));
  FUZZ_CHECK(result.received == stream.size(), "received %llu of %zu bytes",
             static_cast<unsigned long long>(result.received), stream.size());
  FUZZ_CHECK(result.dataBytes == filed.size(), "reported %llu data bytes, filed %zu",
             static_cast<unsigned long long>(result.dataBytes), filed.size());
  FUZZ_CHECK(filed.size() <= stream.size() && std::equal(filed.begin(), filed.end(), stream.begin()),
             "the filed data are not the stream's first %zu bytes", filed.size());

  if (readError) {
    FUZZ_CHECK(result.readError == ERROR_READ_FAULT, "read error %u", static_cast<unsigned>(result.readError));
    FUZZ_CHECK(result.ending.outcome == JobOutcome::Incomplete && filed.size() == stream.size(),
               "after a read error %zu of %zu bytes were filed as data", filed.size(), stream.size());
    return 0;
  }
  FUZZ_CHECK(result.readError == 0, "read error %u at the end of the pipe", static_cast<unsigned>(result.readError));

  // Data and ending make up the stream, byte for byte.
  std::vector<BYTE> rest(stream.begin() + static_cast<std::ptrdiff_t>(filed.size()), stream.end());
  FUZZ_CHECK(rest == EndingBytes(result.ending), "outcome %s: %zu bytes after the data do not re-encode as the ending",
             hcy::ui::OutcomeName(result.ending.outcome), rest.size());

  // Streaming changes nothing: the whole stream at once is classified alike.
  JobEnding whole = hcy::ui::ClassifyEnding(stream.data(), stream.size());
  JobEnding streamed = result.ending;
  streamed.dataBytes = filed.size();
  FUZZ_CHECK(SameEnding(whole, streamed), "whole-stream outcome %s with %zu data bytes, streamed %s with %zu",
             hcy::ui::OutcomeName(whole.outcome), whole.dataBytes, hcy::ui::OutcomeName(streamed.outcome),
             streamed.dataBytes);

  if (appended == 2) {
    FUZZ_CHECK(result.ending.outcome == JobOutcome::Cancelled && filed.size() == dataEnd,
               "an appended cancel marker gave %s with %zu data bytes of %zu",
               hcy::ui::OutcomeName(result.ending.outcome), filed.size(), dataEnd);
  }
  const bool endsInCancelMarker = stream.size() >= sizeof kCancelMarker &&
                                  memcmp(stream.data() + stream.size() - sizeof kCancelMarker, kCancelMarker,
                                         sizeof kCancelMarker) == 0;
  if (appended == 1 && !endsInCancelMarker) {
    // A trailer hidden in the name, nearer the end, may win; the stream's own data never do.
    // (A name that ends in the cancel marker's text makes the stream a cancelled one.)
    FUZZ_CHECK(result.ending.outcome == JobOutcome::Completed && filed.size() >= dataEnd,
               "an appended trailer gave %s with %zu data bytes of %zu", hcy::ui::OutcomeName(result.ending.outcome),
               filed.size(), dataEnd);
    if (filed.size() == dataEnd) {
      FUZZ_CHECK(result.ending.pages == pages && result.ending.document == name, "trailer read back as %d pages, \"%s\"",
                 result.ending.pages, hcy::fuzz::Printable(result.ending.document).c_str());
    }
  }
  return 0;
}
