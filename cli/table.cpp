#include "cli/table.h"

#include <stdio.h>

#include <algorithm>

namespace hcy::cli {
namespace {

constexpr char kCutMark[] = "...";
constexpr size_t kCutMarkChars = sizeof kCutMark - 1;

bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

size_t CharacterCount(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), StartsCharacter));
}

// `cell`, cut after whole characters to at most kMaxCellChars with the cut marked.
std::string Fitted(const std::string& cell) {
  if (CharacterCount(cell) <= kMaxCellChars) return cell;
  size_t kept = 0;
  size_t end = 0;
  for (; end < cell.size(); ++end) {
    if (StartsCharacter(cell[end]) && kept++ == kMaxCellChars - kCutMarkChars) break;
  }
  return cell.substr(0, end) + kCutMark;
}

}  // namespace

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return;
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows) {
    cells.emplace_back();
    for (size_t c = 0; c < row.size(); ++c) cells.back().push_back(c + 1 < row.size() ? Fitted(row[c]) : row[c]);
  }
  std::vector<size_t> widths(cells.front().size(), 0);
  for (const auto& row : cells) {
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], CharacterCount(row[c]));
    }
  }
  for (const auto& row : cells) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      size_t width = c < widths.size() ? widths[c] : 0;
      if (c + 1 < row.size()) line += std::string(width - std::min(width, CharacterCount(row[c])) + 2, ' ');
    }
    printf("%s\n", line.c_str());
  }
}

}  // namespace hcy::cli
