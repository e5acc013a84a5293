/*
 * Checks that the comma operator grows a fixed-size array entry by entry, raising the rank in its
 * type, and that arrays start zeroed and copy by value.
 */
#include "tensor/ctarray.hpp"

#include <gtest/gtest.h>

#include <type_traits>

TEST(Ctarray, CommaBuilderAppendsInOrder) {
  const auto empty = start<int>();
  static_assert(std::is_same<decltype(empty), const ctarray<int, 0>>::value, "start is rank 0");
  // The outer parentheses are needed: without them the commas would separate declarators instead
  // of appending.
  const auto rc = (start<int>(), 3, 7);
  static_assert(std::is_same<decltype(rc), const ctarray<int, 2>>::value, "two entries");
  EXPECT_EQ(rc[0], 3);
  EXPECT_EQ(rc[1], 7);

  // Appending builds a new array and leaves the source as it was.
  const auto one = (start<int>(), 5);
  const auto two = (one, -2);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], 5);
  EXPECT_EQ(two[0], 5);
  EXPECT_EQ(two[1], -2);
}

TEST(Ctarray, DefaultEntriesAreZeroAndCopiesAreIndependent) {
  ctarray<int, 2> a;
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], 0);
  a[1] = 9;
  ctarray<int, 2> b(a);
  b[1] = 4;
  EXPECT_EQ(a[1], 9);
  EXPECT_EQ(b[0], 0);
}
