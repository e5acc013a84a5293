#include "fast/magnetisation.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fast {

bool conserves_magnetisation(const parameters& parms) {
  return parms.count("hx") == 0 || parms.at("hx") == 0.0;
}

std::vector<int> positions_with(const std::vector<int>& magnetisations, int value) {
  std::vector<int> ret;
  for (std::size_t a = 0; a < magnetisations.size(); ++a)
    if (magnetisations[a] == value) ret.push_back(static_cast<int>(a));
  return ret;
}

SubBasis sub_basis(const std::vector<int>& magnetisations, int value) {
  SubBasis b;
  b.kept = positions_with(magnetisations, value);
  b.position.assign(magnetisations.size(), -1);
  for (std::size_t k = 0; k < b.kept.size(); ++k) b.position[b.kept[k]] = static_cast<int>(k);
  return b;
}

// An entry between a kept and a dropped vector would mean the block does not conserve m and
// the evolution left the kept vectors: refused rather than dropped.
CsrBlock restrict_block(const CsrBlock& h, const SubBasis& basis) {
  CsrBlock r;
  r.dim = static_cast<int>(basis.kept.size());
  for (int row : basis.kept) {
    for (std::size_t k = h.start[row]; k < h.start[row + 1]; ++k) {
      const int column = basis.position[h.column[k]];
      if (column < 0)
        throw std::logic_error("a block taken to conserve the magnetisation couples two of its values");
      r.column.push_back(column);
      r.value.push_back(h.value[k]);
    }
    r.start.push_back(r.column.size());
  }
  return r;
}

std::vector<double> restrict_vector(const std::vector<double>& v, const SubBasis& basis) {
  std::vector<double> r(basis.kept.size());
  for (std::size_t k = 0; k < r.size(); ++k) r[k] = v[basis.kept[k]];
  return r;
}

// In exact arithmetic the state lies in one |m|: a simple level's vector does, since the
// sector's block splits by |m|, and so does the rule's P e_a for a degenerate one, P commuting
// with m and e_a having one |m|. The Krylov solver stops at a residual of 1e-12 of the block's
// norm, which leaves amplitudes of about that size over the gap in the other |m| (weights near
// 1e-24 for the usual gaps). A weight of 1e-12, an amplitude of 1e-6, is far above that and
// still below what six printed digits resolve of a genuinely mixed state: only a level
// degenerate across |m| within the solver's tolerance gives such a state, and that one keeps
// every |m| it has.
int definite_magnetisation(const std::array<SectorPart, 4>& parts,
                           const std::array<std::vector<int>, 4>& magnetisations) {
  std::vector<double> weight;
  double total = 0.0;
  for (int s = 0; s < 4; ++s) {
    const std::vector<double>& c = parts[s].component;
    for (std::size_t a = 0; a < c.size(); ++a) {
      const int value = magnetisations[s][a];
      if (static_cast<int>(weight.size()) <= value) weight.resize(static_cast<std::size_t>(value) + 1, 0.0);
      weight[value] += c[a] * c[a];
      total += c[a] * c[a];
    }
  }
  if (total == 0.0) return -1;
  const int largest = static_cast<int>(std::max_element(weight.begin(), weight.end()) - weight.begin());
  double stray = 0.0;
  for (std::size_t v = 0; v < weight.size(); ++v)
    if (static_cast<int>(v) != largest) stray += weight[v];
  return stray <= stray_magnetisation_weight * total ? largest : -1;
}

void project_on_magnetisation(std::array<SectorPart, 4>& parts,
                              const std::array<std::vector<int>, 4>& magnetisations, int value) {
  double norm2 = 0.0;
  for (int s = 0; s < 4; ++s) {
    std::vector<double>& c = parts[s].component;
    for (std::size_t a = 0; a < c.size(); ++a) {
      if (magnetisations[s][a] != value) c[a] = 0.0;
      norm2 += c[a] * c[a];
    }
  }
  const double scale = 1.0 / std::sqrt(norm2);
  for (SectorPart& p : parts)
    for (double& x : p.component) x *= scale;
}

}  // namespace fast
