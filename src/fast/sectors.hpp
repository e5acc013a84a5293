#ifndef QUENCH_FAST_SECTORS_HPP
#define QUENCH_FAST_SECTORS_HPP

// Symmetry-adapted bases of N spin-1/2 sites under the group {1, R, F, RF}: R reverses the
// order of the sites, F flips every spin. A character assigns +1 or -1 to each element of a
// subgroup (0 marks an element outside it); the sector of a character is spanned by the
// normalised real vectors sum_g chi(g) g|s>, one for each orbit on which chi is trivial on
// the stabiliser. Every configuration lies in at most one basis vector of a sector.

#include <array>
#include <bitset>
#include <cmath>
#include <vector>

#include "pow2.hpp"

namespace fast {

enum SymmetryOp { IDENTITY = 0, REFLECT = 1, FLIP = 2, REFLECT_FLIP = 3 };

// chi[g] for g = IDENTITY, REFLECT, FLIP, REFLECT_FLIP; chi[IDENTITY] is always 1.
typedef std::array<int, 4> Character;

template <int N>
std::bitset<N> apply_symmetry(SymmetryOp g, const std::bitset<N>& s) {
  std::bitset<N> ret = s;
  if (g == REFLECT || g == REFLECT_FLIP)
    for (int i = 0; i < N; ++i) ret[i] = s[N - 1 - i];
  if (g == FLIP || g == REFLECT_FLIP) ret.flip();
  return ret;
}

// One basis vector of a sector: at most four configurations with their real amplitudes.
struct SectorVector {
  int count = 0;
  std::array<int, 4> config{};
  std::array<double, 4> amp{};
};

template <int N>
class SymmetrySector {
 public:
  explicit SymmetrySector(const Character& chi)
      : chi_(chi), slot_(pow2<N>(), -1), amp_(pow2<N>(), 0.0) {
    for (int s = 0; s < pow2<N>(); ++s) add_orbit_of(s);
  }

  const Character& character() const { return chi_; }
  int dim() const { return static_cast<int>(vectors_.size()); }
  const SectorVector& vector(int a) const { return vectors_[a]; }
  // The basis vector holding configuration c (-1 if none) and c's amplitude in it.
  int slot(int c) const { return slot_[c]; }
  double amp(int c) const { return amp_[c]; }

 private:
  // Only the smallest configuration of an orbit starts its vector.
  void add_orbit_of(int s) {
    const std::bitset<N> bits(static_cast<unsigned long>(s));
    SectorVector v;
    for (int g = 0; g < 4; ++g) {
      if (chi_[g] == 0) continue;
      const int image = static_cast<int>(apply_symmetry<N>(SymmetryOp(g), bits).to_ulong());
      if (image < s) return;
      int k = 0;
      while (k < v.count && v.config[k] != image) ++k;
      if (k == v.count) {
        v.config[k] = image;
        v.amp[k] = 0.0;
        ++v.count;
      }
      v.amp[k] += chi_[g];
    }
    double norm2 = 0.0;
    for (int k = 0; k < v.count; ++k) norm2 += v.amp[k] * v.amp[k];
    if (norm2 == 0.0) return;
    const double scale = 1.0 / std::sqrt(norm2);
    int kept = 0;
    for (int k = 0; k < v.count; ++k) {
      if (v.amp[k] == 0.0) continue;
      v.config[kept] = v.config[k];
      v.amp[kept] = v.amp[k] * scale;
      slot_[v.config[kept]] = dim();
      amp_[v.config[kept]] = v.amp[kept];
      ++kept;
    }
    v.count = kept;
    vectors_.push_back(v);
  }

  Character chi_;
  std::vector<int> slot_;
  std::vector<double> amp_;
  std::vector<SectorVector> vectors_;
};

// The four sectors of the whole group, in the order (R, F) = (+,+), (+,-), (-,+), (-,-).
std::array<Character, 4> full_group_characters();

// The four sectors of N sites, in the order of full_group_characters.
template <int N>
std::vector<SymmetrySector<N>> all_sectors() {
  std::vector<SymmetrySector<N>> sectors;
  for (const Character& c : full_group_characters()) sectors.emplace_back(c);
  return sectors;
}

// The characters of the subgroup whose elements are marked in `members` (IDENTITY included).
std::vector<Character> subgroup_characters(const std::array<bool, 4>& members);

// The characters of a block's sectors for a chain state of character chain_chi: the spin flip
// acts on block and traced sites separately, a reflection only for a centred block.
std::vector<Character> block_characters(const Character& chain_chi, bool centred);

// The symmetries every one of the given sectors of the whole group agrees on, with their
// common character value (0 on the others).
Character common_character(const std::vector<int>& sectors);

}  // namespace fast

#endif
