#include "log/error_detail.h"

#include "common/bounded_format.h"
#include "log/log_writer.h"

void FormatErrorDetail(LPWSTR detail, DWORD error) {
  BoundedFormat(detail, ERROR_DETAIL_CAPACITY, HCY_TEXT("ErrorCode:%d"), static_cast<int>(error));
}

void LogStepFailure(LPCWSTR tag) {
  WCHAR detail[ERROR_DETAIL_CAPACITY] = {};
  FormatErrorDetail(detail, GetLastError());
  WriteLog(FALSE, HCY_TEXT("FALSE"), detail, tag);
}
