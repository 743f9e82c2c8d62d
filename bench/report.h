// What one run of the benchmark prints: a table with a row per figure (what was measured,
// its reference from the same run, their ratio and the goal), notes that explain the
// figures, and one "name: value" line per value for scripts.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

namespace hcy::bench {

struct ReportRow {
  std::string figure;
  std::string measured;
  std::string reference;
  double ratio = 0;
  std::string goal;  // e.g. ">= 0.9"; empty: the figure has no goal
  bool met = false;
};

class Report {
 public:
  void AddRow(const ReportRow& row) { rows_.push_back(row); }
  // A "name: value" line; `digits` after the decimal point.
  void AddValue(const std::string& name, double value, int digits);
  void AddNote(const std::string& line) { notes_.push_back(line); }

  void Print(FILE* out) const;

  // The report as tab-separated lines ("row", "value", "note"), for a helper program whose
  // figures the benchmark folds into its own report with Merge.
  void Serialize(FILE* out) const;
  // Adds what Serialize wrote. False for a line it cannot read.
  bool Merge(const std::string& serialized);

 private:
  std::vector<ReportRow> rows_;
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<std::string> notes_;
};

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The median of `samples` (the mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> samples);

}  // namespace hcy::bench
