/*
 * Pins the exact bytes of print_list(): each number in decimal with a blank after it, then a line
 * feed, which an empty list gets too.
 */
#include "common/print_list.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(PrintList, EveryElementIsFollowedByABlank) {
  std::ostringstream out;
  common::print_list({3, -1, 0}, out);
  EXPECT_EQ(out.str(), "3 -1 0 \n");
}

TEST(PrintList, EmptyListWritesTheLineFeedAlone) {
  std::ostringstream out;
  common::print_list({}, out);
  EXPECT_EQ(out.str(), "\n");
}

TEST(PrintList, ExtremesAreWrittenInFull) {
  std::ostringstream out;
  common::print_list({INT64_MIN, INT64_MAX}, out);
  EXPECT_EQ(out.str(), "-9223372036854775808 9223372036854775807 \n");
}

}  // namespace
