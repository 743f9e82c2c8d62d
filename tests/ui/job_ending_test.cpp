// Telling job data from the ending by its place at the very end of the stream.
#include <gtest/gtest.h>

#include "tests/support/wire_bytes.h"
#include "ui/job_ending.h"

namespace hcy::test {
namespace {

using hcy::ui::ClassifyEnding;
using hcy::ui::JobOutcome;

struct EndingCase {
  const char* name;
  Bytes stream;
  JobOutcome outcome;
  size_t dataBytes;
  int32_t pages;
  std::u16string document;
};

std::vector<EndingCase> EndingCases() {
  const Bytes data = AsciiBytes("%!PS job data\r\n");
  const std::u16string longName(3000, u'n');
  Bytes partialTrailer = EndTrailer(3, u"Report");
  partialTrailer.pop_back();  // delimiter cut in half
  Bytes oddName = Concat({EndMarker(), AsciiBytes("1\t"), Utf16LeBytes(u"yat"), Bytes{'x'}, Bytes{0x09, 0x00}});
  Bytes tooLongName = Concat({EndMarker(), AsciiBytes("1\t"), Utf16LeBytes(u"yat" + std::u16string(2045, u'n')),
                              Bytes{0x09, 0x00}});
  auto withPage = [](const std::string& page) {
    return Concat({EndMarker(), AsciiBytes(page + "\t"), Utf16LeBytes(u"yatA"), Bytes{0x09, 0x00}});
  };
  return {
      {"empty stream", {}, JobOutcome::Incomplete, 0, 0, u""},
      {"data without ending", data, JobOutcome::Incomplete, data.size(), 0, u""},
      {"cancel marker alone", CancelMarker(), JobOutcome::Cancelled, 0, 0, u""},
      {"data and cancel marker", Concat({data, CancelMarker()}), JobOutcome::Cancelled, data.size(), 0, u""},
      {"data and trailer", Concat({data, EndTrailer(3, u"Report")}), JobOutcome::Completed, data.size(), 3, u"Report"},
      {"page 0 and empty name", EndTrailer(0, u""), JobOutcome::Completed, 0, 0, u""},
      {"negative page count", EndTrailer(-5, u"x"), JobOutcome::Completed, 0, -5, u"x"},
      {"smallest page count", EndTrailer(INT32_MIN, u"x"), JobOutcome::Completed, 0, INT32_MIN, u"x"},
      {"largest page count", EndTrailer(INT32_MAX, u"x"), JobOutcome::Completed, 0, INT32_MAX, u"x"},
      {"3000-character name arrives cut to 2044", Concat({data, EndTrailer(7, longName)}), JobOutcome::Completed,
       data.size(), 7, longName.substr(0, 2044)},
      {"name with tabs, commas and marker text", EndTrailer(2, u"a\tb,\"c\"@@\rQv3_KTR_Port\n@@EOF\t"),
       JobOutcome::Completed, 0, 2, u"a\tb,\"c\"@@\rQv3_KTR_Port\n@@EOF\t"},
      {"name outside the basic plane", EndTrailer(1, u"\U0001F5A8 printer"), JobOutcome::Completed, 0, 1,
       u"\U0001F5A8 printer"},
      {"trailer missing half its delimiter", Concat({data, partialTrailer}), JobOutcome::Incomplete,
       data.size() + partialTrailer.size(), 0, u""},
      {"end marker and page only", Concat({data, EndMarker(), AsciiBytes("3\t")}), JobOutcome::Incomplete,
       data.size() + 25, 0, u""},
      {"odd number of name bytes", oddName, JobOutcome::Incomplete, oddName.size(), 0, u""},
      {"name longer than the monitor sends", tooLongName, JobOutcome::Incomplete, tooLongName.size(), 0, u""},
      {"page with a leading zero", withPage("03"), JobOutcome::Incomplete, withPage("03").size(), 0, u""},
      {"page minus zero", withPage("-0"), JobOutcome::Incomplete, withPage("-0").size(), 0, u""},
      {"page with a plus sign", withPage("+3"), JobOutcome::Incomplete, withPage("+3").size(), 0, u""},
      {"page beyond 32 bits", withPage("2147483648"), JobOutcome::Incomplete, withPage("2147483648").size(), 0, u""},
      {"page without digits", withPage(""), JobOutcome::Incomplete, withPage("").size(), 0, u""},
      {"data ending in a cancel marker, then the trailer", Concat({data, CancelMarker(), EndTrailer(4, u"Doc")}),
       JobOutcome::Completed, data.size() + 26, 4, u"Doc"},
      // With a two-digit page count the inner trailer could also be read as one whose
      // name runs to the end (an even byte count): the trailer nearest the end must win.
      {"data ending in a whole trailer, then the trailer",
       Concat({data, EndTrailer(9, u"Fake"), EndTrailer(12, u"Real")}), JobOutcome::Completed,
       data.size() + EndTrailer(9, u"Fake").size(), 12, u"Real"},
      {"data ending in a trailer, then the cancel marker", Concat({data, EndTrailer(9, u"Fake"), CancelMarker()}),
       JobOutcome::Cancelled, data.size() + EndTrailer(9, u"Fake").size(), 0, u""},
      {"data ending in a trailer head, then the cancel marker",
       Concat({data, EndMarker(), AsciiBytes("1\t"), Utf16LeBytes(u"yat"), CancelMarker()}), JobOutcome::Cancelled,
       data.size() + 23 + 2 + 6, 0, u""},
      {"cancel marker in the middle of data", Concat({CancelMarker(), data}), JobOutcome::Incomplete, 26 + data.size(),
       0, u""},
      {"end marker with nothing after it", Concat({data, EndMarker()}), JobOutcome::Incomplete, data.size() + 23, 0,
       u""},
  };
}

TEST(JobEnding, ClassifiesTheStreamByItsLastBytes) {
  for (const EndingCase& c : EndingCases()) {
    SCOPED_TRACE(c.name);
    hcy::ui::JobEnding ending = ClassifyEnding(c.stream.data(), c.stream.size());
    EXPECT_EQ(ending.outcome, c.outcome);
    EXPECT_EQ(ending.dataBytes, c.dataBytes);
    EXPECT_EQ(ending.pages, c.pages);
    EXPECT_EQ(ending.document, c.document);
  }
}

TEST(JobEnding, LongestEndingFitsTheHeldBackTail) {
  Bytes longest = EndTrailer(INT32_MIN, std::u16string(2044, u'w'));
  EXPECT_EQ(longest.size(), hcy::ui::kMaxEndingBytes);
  Bytes stream = Concat({PatternBytes(10000, 1), longest});
  // Only the tail is needed: classifying the last kMaxEndingBytes gives the same ending.
  const unsigned char* tail = stream.data() + stream.size() - hcy::ui::kMaxEndingBytes;
  hcy::ui::JobEnding ending = ClassifyEnding(tail, hcy::ui::kMaxEndingBytes);
  EXPECT_EQ(ending.outcome, JobOutcome::Completed);
  EXPECT_EQ(ending.dataBytes, 0u);
  EXPECT_EQ(ending.pages, INT32_MIN);
  EXPECT_EQ(ending.document.size(), 2044u);
}

}  // namespace
}  // namespace hcy::test
