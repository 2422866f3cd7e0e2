#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace common {

// Part of the definitions every program of the set carries, for writing a list of values;
// none of today's programs writes a list, so none calls it.
//
// Writes each element in decimal followed by one blank, then a line feed ("3 -1 0 \n");
// an empty list writes the line feed alone. Works on its own copy of the list and adds
// no flush of its own.
void print_list(std::vector<std::int64_t> list);
void print_list(std::vector<std::int64_t> list, std::ostream& out);

}  // namespace common
