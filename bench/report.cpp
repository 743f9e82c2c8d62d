#include "bench/report.h"

#include <stdarg.h>

#include <algorithm>

namespace bench {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t middle = samples.size() / 2;
  return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

void Report::AddValue(const std::string& name, double value, int digits) {
  values_.emplace_back(name, Format("%.*f", digits, value));
}

void Report::Print(FILE* out) const {
  const char* headers[] = {"figure", "measured", "reference", "ratio", "goal", ""};
  std::vector<std::vector<std::string>> cells;
  for (const ReportRow& row : rows_) {
    cells.push_back({row.figure, row.measured, row.reference, Format("%.3f", row.ratio), row.goal,
                     row.goal.empty() ? ""
                     : row.met        ? "met"
                                      : "SHORT"});
  }
  size_t widths[6] = {};
  for (size_t c = 0; c < 6; ++c) {
    widths[c] = std::char_traits<char>::length(headers[c]);
    for (const auto& line : cells) widths[c] = std::max(widths[c], line[c].size());
  }
  // Columns padded to their widest cell, the line's trailing blanks cut.
  auto printLine = [&](const std::vector<std::string>& line) {
    std::string text;
    for (size_t c = 0; c < 6; ++c) {
      text += line[c];
      if (c + 1 < 6) text += std::string(widths[c] - line[c].size() + 2, ' ');
    }
    text.erase(text.find_last_not_of(' ') + 1);
    fprintf(out, "%s\n", text.c_str());
  };
  printLine({headers, headers + 6});
  for (const auto& line : cells) printLine(line);
  if (!notes_.empty()) fputc('\n', out);
  for (const std::string& note : notes_) fprintf(out, "%s\n", note.c_str());
  fputc('\n', out);
  for (const auto& [name, value] : values_) fprintf(out, "%s: %s\n", name.c_str(), value.c_str());
}

}  // namespace bench
