// Plain-text tables for the commands' listings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hcy::cli {

// The widest a padded table cell is shown, in characters; a longer one is cut to this
// width and ends in "..." (a listing's JSON form keeps every text whole). Cells of the last
// column are padded by nothing and shown whole.
inline constexpr size_t kMaxCellChars = 40;

// Prints `rows` (the first is the heading) as columns two blanks apart, each as wide as
// its widest cell (cells cut to kMaxCellChars); the last column is neither padded nor
// cut. Widths count characters (UTF-8 sequences), not bytes.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace hcy::cli
