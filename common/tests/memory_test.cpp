#include "common/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace {

using common::memory_budget;
using common::table;
using common::table_memory;

// Growing a table keeps what it holds and zeroes the rest, whether it moves from the heap to a
// mapping of its own or a mapping grows: checked against a vector grown alongside, at every
// size from a few bytes past the heap's limit to several huge pages.
TEST(TableMemory, GrowsKeepingItsContents) {
  memory_budget budget(std::uint64_t{1} << 30);
  table<std::uint32_t> grown(3, budget);
  std::vector<std::uint32_t> mirror(3);
  for (const std::uint64_t count :
       {std::uint64_t{1000}, table_memory::mapped_from / 4 - 1, table_memory::mapped_from / 4 + 1,
        table_memory::huge_page / 4 - 5, table_memory::huge_page / 4 + 7,
        3 * table_memory::huge_page / 4 + 11, std::uint64_t{3} << 20}) {
    const std::uint64_t before = mirror.size();
    grown.grow(count);
    ASSERT_GE(grown.size(), count);
    mirror.resize(count);
    for (std::uint64_t i = 0; i < before; ++i)
      ASSERT_EQ(grown[i], mirror[i]) << "value " << i << " after growing to " << count;
    for (std::uint64_t i = before; i < count; ++i)
      ASSERT_EQ(grown[i], 0U) << "value " << i << " after growing to " << count;
    for (std::uint64_t i = 0; i < count; i += 97)  // something to keep through the next growth
      grown[i] = mirror[i] = static_cast<std::uint32_t>(i * 2654435761U + count);
  }
}

// A table takes its cost from the budget before it touches a page and gives it back when it
// goes; what the budget cannot hold is refused, the table and the budget as they were.
TEST(TableMemory, IsChargedToItsBudget) {
  const std::uint64_t total = 8 * table_memory::huge_page;
  memory_budget budget(total);
  {
    table_memory small(100, budget);
    table_memory large(3 * table_memory::huge_page + 1, budget);
    EXPECT_EQ(budget.left(), total - table_memory::cost(100) -
                                 table_memory::cost(3 * table_memory::huge_page + 1));
    EXPECT_GE(table_memory::cost(3 * table_memory::huge_page + 1), 4 * table_memory::huge_page);

    static_cast<unsigned char*>(large.data())[5] = 42;
    const std::uint64_t left = budget.left();
    EXPECT_THROW(large.grow(total), std::bad_alloc);
    EXPECT_EQ(budget.left(), left);
    EXPECT_EQ(static_cast<unsigned char*>(large.data())[5], 42);
    EXPECT_THROW(table_memory(total, budget), std::bad_alloc);
    EXPECT_EQ(budget.left(), left);

    table_memory moved = std::move(large);  // the charge goes with the memory
    EXPECT_EQ(budget.left(), left);
    large.release();  // nothing left to give back
    EXPECT_EQ(budget.left(), left);
  }
  EXPECT_EQ(budget.left(), total);
}

}  // namespace
