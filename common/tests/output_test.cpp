/*
 * Checks that quoted() puts text in single quotes and turns quotes, control bytes and high bytes
 * into two-digit hexadecimal escapes.
 */
#include "common/output.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Quoted, KeepsPrintableTextAndEscapesTheRest) {
  EXPECT_EQ(common::quoted("abc"), "'abc'");
  EXPECT_EQ(common::quoted(""), "''");
  EXPECT_EQ(common::quoted(std::string("a\0b", 3)), "'a\\x00b'");
  EXPECT_EQ(common::quoted("it's"), "'it\\x27s'");
  EXPECT_EQ(common::quoted("\xff\n"), "'\\xff\\x0a'");
}

}  // namespace
