#ifndef QUENCH_FAST_CHEBYSHEV_HPP
#define QUENCH_FAST_CHEBYSHEV_HPP

// The maths of the Jacobi-Anger expansion the propagator evolves by, and that the sector plan
// counts its cost with: exp(-i H s) = exp(-i c s) sum_j (2 - [j = 0]) (-i)^j J_j(h s)
// T_j((H - c) / h), with c and h the middle and half width of an interval holding the
// spectrum. Nothing here knows of blocks, routes or budgets.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace fast {

// Times go in blocks; whole blocks span this much, the extra time that starts the next block
// included.
constexpr int times_per_block = 64;
constexpr double block_span = 0.01 * times_per_block;
constexpr int blocks_per_sweep = (10000 + times_per_block - 1) / times_per_block;

// The largest argument and number of orders bessel_j takes: its recurrence starts 2 (count + x)
// orders up, which must stay a count of int.
constexpr double bessel_max_argument = 1 << 24;
constexpr int bessel_max_count = 1 << 24;

// J_0(x) .. J_{count-1}(x) by Miller's backward recurrence, normalised with
// J_0 + 2 (J_2 + J_4 + ...) = 1. Throws std::invalid_argument outside 0 <= x <=
// bessel_max_argument, 1 <= count <= bessel_max_count.
void bessel_j(double x, int count, std::vector<double>& j);

// bessel_j's values kept by argument and count, for arguments that come back bit for bit: the
// offsets of a grid's times from the start of their block repeat from block to block (some 550
// distinct ones among the 10 157 of the default grid's summed steps of 0.01). Up to
// max_kept_values numbers are kept; past that, values are computed and not kept.
class BesselMemo {
 public:
  static constexpr std::size_t max_kept_values = std::size_t(1) << 18;

  // J_0(x) .. J_{count-1}(x), as bessel_j gives them; valid until the next call.
  const std::vector<double>& values(double x, int count);
  std::size_t kept() const { return kept_values_; }

 private:
  struct Key {
    std::uint64_t bits;
    int count;
    bool operator==(const Key& o) const { return bits == o.bits && count == o.count; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>()(k.bits ^ (static_cast<std::uint64_t>(k.count) << 52));
    }
  };
  std::unordered_map<Key, std::vector<double>, KeyHash> kept_;
  std::size_t kept_values_ = 0;
  std::vector<double> scratch_;
};

// The number of Chebyshev terms that represent exp(-i x E), E in [-1, 1], to 1e-15:
// |J_j(x)| <= (x / 2)^j / j!, and past j = x the tail is at most twice its first term. Counts
// above `limit` are not needed, so limit + 1 stands for all of them (and for any x too large
// to count up to).
long chebyshev_terms(double x, long limit);

// The middle and half width of an interval a little wider than [lower, upper]; no width for a
// single level, whose phase is all that turns.
struct SpectralWindow {
  double centre = 0.0;
  double half_width = 0.0;
};
SpectralWindow spectral_window(double lower, double upper);

// The widest half width spectral_window gives to a spectrum inside [-bound, bound].
inline double widest_half_width(double bound) { return bound * (1.0 + 1e-8); }

}  // namespace fast

#endif
