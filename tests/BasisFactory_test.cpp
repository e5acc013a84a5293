/*
 * Checks that a basis over N sites, its bit strings and its iterator describe one enumeration:
 * position k and the bits of k convert into each other, site 0 being the lowest bit. N is a
 * template argument, so the checks over several widths are generic lambdas that receive the width
 * as a type. The constructor prints a line, and tests that are not about that line build their
 * basis through quietly.
 */
#include "BasisFactory.hpp"

#include <gtest/gtest.h>

#include <bitset>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/console.hpp"

namespace {

using testing_support::console_of;
using testing_support::quietly;

static_assert(pow2<0>() == 1 && pow2<1>() == 2 && pow2<12>() == 4096,
              "pow2 must be usable at build time");

// Calls f(std::integral_constant<int, N>) for N = 1 ... 12, every width the system uses.
template <class F, int... I>
void for_each_width(F f, std::integer_sequence<int, I...>) {
  (f(std::integral_constant<int, I + 1>()), ...);
}
template <class F>
void for_each_width(F f) {
  // The sequence holds 0 ... 11; the overload above adds 1 to reach the widths.
  for_each_width(f, std::make_integer_sequence<int, 12>());
}

template <int N>
std::string constructor_output() {
  return console_of([] { SimpleBasis<N> basis; });
}

TEST(SimpleBasis, ConstructorPrintsTheNumberOfStates) {
  EXPECT_EQ(constructor_output<1>(), "Basis has 2 states.\n");
  EXPECT_EQ(constructor_output<3>(), "Basis has 8 states.\n");
  EXPECT_EQ(constructor_output<12>(), "Basis has 4096 states.\n");
}

TEST(SimpleBasis, PositionAndBitStringAgreeWithSiteZeroLowest) {
  for_each_width([](auto width) {
    constexpr int N = decltype(width)::value;
    const SimpleBasis<N> basis = quietly<SimpleBasis<N>>();
    ASSERT_EQ(basis.size(), 1ul << N) << "N = " << N;
    EXPECT_EQ(pow2<N>(), 1 << N);
    // With N = 3, k = 5 must give 101, sites 0 and 2 set, and that bit string must lead back to 5.
    for (unsigned long k = 0; k < basis.size(); ++k) {
      const std::bitset<N> bits = basis[k];
      for (int site = 0; site < N; ++site)
        ASSERT_EQ(bits[site], ((k >> site) & 1ul) != 0) << "N = " << N << ", k = " << k;
      ASSERT_EQ(basis[bits], k) << "N = " << N;
    }
  });
}

TEST(SimpleBasis, LoopVisitsEveryPositionOnceInIncreasingOrder) {
  for_each_width([](auto width) {
    constexpr int N = decltype(width)::value;
    const SimpleBasis<N> basis = quietly<SimpleBasis<N>>();
    unsigned long expected = 0;
    for (auto it = basis.begin(); it != basis.end(); ++it, ++expected)
      ASSERT_EQ(basis[*it], expected) << "N = " << N;
    // A loop that stopped early would pass each comparison above; the final count catches it.
    EXPECT_EQ(expected, basis.size()) << "N = " << N;
  });
}

TEST(SimpleBasis, TwoSitesIterateWithSiteZeroChangingFastest) {
  const SimpleBasis<2> basis = quietly<SimpleBasis<2>>();
  std::vector<std::string> seen;
  for (auto it = basis.begin(); it != basis.end(); ++it) seen.push_back((*it).to_string());
  EXPECT_EQ(seen, (std::vector<std::string>{"00", "01", "10", "11"}));
}

TEST(SimpleBasis, PositionsBeyondTheBasisDropTheHighBits) {
  const SimpleBasis<4> four = quietly<SimpleBasis<4>>();
  const SimpleBasis<12> twelve = quietly<SimpleBasis<12>>();
  // 16 + 5 is 10101 in binary; four sites keep 0101, which is 5.
  EXPECT_EQ(four[16ul + 5ul], four[5ul]);
  EXPECT_EQ(twelve[4096ul + 5ul], twelve[5ul]);
}

TEST(ProxyIterator, StepsReturnTheIteratorBeforeOrAfterAdvancing) {
  const SimpleBasis<3> basis = quietly<SimpleBasis<3>>();
  auto it = basis.begin();
  // The position is 0, then 1 after the postfix step, 2 after the prefix step and 5 after adding
  // 3.
  EXPECT_EQ(basis[*(it++)], 0ul);
  EXPECT_EQ(basis[*it], 1ul);
  EXPECT_EQ(basis[*(++it)], 2ul);
  EXPECT_EQ(basis[*(it += 3)], 5ul);
  EXPECT_EQ(basis[*it], 5ul);

  const auto copy(it);
  EXPECT_FALSE(copy != it);
  EXPECT_TRUE(copy != basis.begin());
  // 5 + 3 = 8 is the number of states, so the iterator must now equal end().
  it += 3;
  EXPECT_FALSE(it != basis.end());
}

}  // namespace
