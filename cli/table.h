// Plain-text tables for the commands' listings.
#pragma once

#include <string>
#include <vector>

namespace halcyra {

// Prints `rows` (the first is the heading) as columns two blanks apart, each as wide as
// its widest cell; the last column is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace halcyra
