// job.json: its fields, JSON escaping of the document name, and the JSON string writer.
#include "ui/job_record.h"

#include <gtest/gtest.h>

#include "tooltext/json_string.h"

namespace hcy::test {
namespace {

using hcy::ui::JobOutcome;
using hcy::ui::JobRecord;
using hcy::ui::JobRecordJson;

TEST(JobRecordJson, WritesEveryField) {
  struct {
    JobRecord record;
    const char* json;
  } cases[] = {
      {{42, u"Report", 3, JobOutcome::Completed, 1234},
       "{\"jobId\": 42, \"document\": \"Report\", \"pages\": 3, \"outcome\": "
       "\"completed\", \"bytes\": 1234}\n"},
      {{4294967295u, u"", 0, JobOutcome::Cancelled, 0},
       "{\"jobId\": 4294967295, \"document\": \"\", \"pages\": 0, \"outcome\": "
       "\"cancelled\", \"bytes\": 0}\n"},
      {{0, u"", 2147483648u, JobOutcome::Incomplete, 6000000000ull},
       "{\"jobId\": 0, \"document\": \"\", \"pages\": 2147483648, \"outcome\": "
       "\"incomplete\", \"bytes\": "
       "6000000000}\n"},
      // The page count is unsigned: the largest one is no negative number.
      {{9, u"Big", 4294967295u, JobOutcome::Completed, 1},
       "{\"jobId\": 9, \"document\": \"Big\", \"pages\": 4294967295, "
       "\"outcome\": \"completed\", \"bytes\": 1}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(JobRecordJson(c.record), c.json);
}

TEST(JobRecordJson, AFailedJobCarriesItsReason) {
  EXPECT_EQ(hcy::ui::FailedJobRecordJson(10, "disk \"C:\\\" is full"),
            "{\"jobId\": 10, \"document\": \"\", \"pages\": 0, \"outcome\": "
            "\"failed\", \"bytes\": 0, \"reason\": "
            "\"disk \\\"C:\\\\\\\" is full\"}\n");
}

TEST(JobRecordJson, EscapesTheDocumentName) {
  struct {
    std::u16string document;
    const char* escaped;
  } cases[] = {
      {u"a\"b\\c", "\"a\\\"b\\\\c\""},
      {u"tab\tline\nreturn\rfeed\fback\b", "\"tab\\tline\\nreturn\\rfeed\\fback\\b\""},
      {std::u16string(u"nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001f\\u007f\""},
      {u"/slash, comma", "\"/slash, comma\""},
      {u"Gr\u00fc\u00dfe \u65e5\u672c", "\"Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac\""},
      {u"\U0001F5A8", "\"\xf0\x9f\x96\xa8\""},
      {std::u16string(1, u'\xd800') + u"x" + std::u16string(1, u'\xdc00'), "\"\xef\xbf\xbdx\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    JobRecord record{1, c.document, 1, JobOutcome::Completed, 1};
    std::string json = JobRecordJson(record);
    std::string expected = std::string("\"document\": ") + c.escaped + ",";
    EXPECT_NE(json.find(expected), std::string::npos) << json;
  }
}

// The writer behind job.json and 'halcyra jobs --json'. Its output is always well-formed
// UTF-8: each maximal ill-formed subpart of the input becomes one U+FFFD.
TEST(JsonString, EscapesByTable) {
  const struct {
    std::string utf8;
    const char* json;
  } cases[] = {
      {"", "\"\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f\x7f ~", 6), "\"\\u0000\\u0001\\u001f\\u007f ~\""},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x96\xa8", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x96\xa8\""},
      {"a\xffz", "\"a\xef\xbf\xbdz\""},                             // a byte that starts nothing
      {"a\xe2\x82z", "\"a\xef\xbf\xbdz\""},                         // a cut sequence: one replacement
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                // an overlong form
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate
      {"\xf4\x90\x80\x80!", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!\""},  // above U+10FFFF
      {"\xe6\x97", "\"\xef\xbf\xbd\""},                              // cut at the end
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.utf8), c.json) << testing::PrintToString(c.utf8);
}

}  // namespace
}  // namespace hcy::test
