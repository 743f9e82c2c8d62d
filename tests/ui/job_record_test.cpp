// job.json: its fields and JSON escaping of the document name.
#include "ui/job_record.h"

#include <gtest/gtest.h>

namespace hcy::test {
namespace {

using zolui::JobOutcome;
using zolui::JobRecord;
using zolui::JobRecordJson;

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
  EXPECT_EQ(zolui::FailedJobRecordJson(10, "disk \"C:\\\" is full"),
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

}  // namespace
}  // namespace hcy::test
