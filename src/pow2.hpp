#ifndef QUENCH_POW2_HPP
#define QUENCH_POW2_HPP

// 2^N as a constant expression: the number of configurations of N sites, for both routes.
template <int N>
constexpr int pow2() {
  return 2 * pow2<N - 1>();
}
template <>
constexpr int pow2<0>() {
  return 1;
}

#endif
