#include "bench/report.h"

#include <stdarg.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

namespace hcy::bench {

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

namespace {

// Tabs and line ends cannot stand inside a field.
std::string Field(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

void Report::Serialize(FILE* out) const {
  for (const ReportRow& row : rows_) {
    fprintf(out, "row\t%s\t%s\t%s\t%.17g\t%s\t%d\n", Field(row.figure).c_str(), Field(row.measured).c_str(),
            Field(row.reference).c_str(), row.ratio, Field(row.goal).c_str(), row.met ? 1 : 0);
  }
  for (const auto& [name, value] : values_) fprintf(out, "value\t%s\t%s\n", Field(name).c_str(), value.c_str());
  for (const std::string& note : notes_) fprintf(out, "note\t%s\n", Field(note).c_str());
}

bool Report::Merge(const std::string& serialized) {
  std::istringstream lines(serialized);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields = SplitTabs(line);
    if (fields[0] == "row" && fields.size() == 7) {
      ReportRow row;
      row.figure = fields[1];
      row.measured = fields[2];
      row.reference = fields[3];
      row.ratio = strtod(fields[4].c_str(), nullptr);
      row.goal = fields[5];
      row.met = fields[6] == "1";
      rows_.push_back(row);
    } else if (fields[0] == "value" && fields.size() == 3) {
      values_.emplace_back(fields[1], fields[2]);
    } else if (fields[0] == "note" && fields.size() == 2) {
      notes_.push_back(fields[1]);
    } else {
      return false;
    }
  }
  return true;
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

}  // namespace hcy::bench
