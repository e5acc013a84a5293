#include "fast/site_profile.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace fast {

namespace {

// A merged element is a whole multiple of 1 / (2 sqrt(|a| |b|)) >= 1/8 (a vector holds at most
// four configurations): anything below half of that is a sum that cancelled, up to rounding.
constexpr double cancelled_below = 1.0 / 16;

// The images' places lie scattered over a table of 2^L configurations: asked for this many rows
// ahead, their loads overlap instead of following each other (2 to 3 times faster at L = 20).
constexpr std::size_t prefetch_rows = 8;

// The state's copy with its times side by side is kept within this: 16 times at once take each
// element's indices once for more products (1.5 times faster than 4 at L = 12, where the copy
// stays in the core's cache), but at L = 20 they would copy 256 bytes per held vector for no
// gain, the loads from memory setting the pace for any number.
constexpr double side_by_side_bytes = 16.0 * (1 << 20);

// The vectors of one piece of the side-by-side copy: at 16 times, 16 KiB of it.
constexpr std::size_t join_vectors = 64;

int lanes_within(std::size_t length) {
  int lanes = 16;
  while (lanes > 4 && 2.0 * lanes * sizeof(double) * double(length) > side_by_side_bytes) lanes /= 2;
  return lanes;
}

}  // namespace

void RowTerms::add(int col, double value) {
  for (MatrixElement& e : terms_)
    if (e.col == col) {
      e.value += value;
      return;
    }
  terms_.push_back({0, col, value});
}

void RowTerms::flush(int row, std::vector<MatrixElement>& upper) {
  for (const MatrixElement& e : terms_) {
    if (e.col < row || std::fabs(e.value) < cancelled_below) continue;
    upper.push_back({row, e.col, e.col == row ? e.value : 2.0 * e.value});
  }
  terms_.clear();
}

SymmetricTerms::SymmetricTerms(const std::vector<MatrixElement>& upper) {
  std::map<double, std::size_t> group_of;
  std::vector<std::size_t> group(upper.size()), count;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    const auto found = group_of.emplace(upper[k].value, value_.size());
    if (found.second) {
      value_.push_back(upper[k].value);
      count.push_back(0);
    }
    group[k] = found.first->second;
    ++count[group[k]];
  }
  begin_.assign(value_.size() + 1, 0);
  for (std::size_t g = 0; g < value_.size(); ++g) begin_[g + 1] = begin_[g] + count[g];
  row_.resize(upper.size());
  col_.resize(upper.size());
  std::vector<std::size_t> next(begin_.begin(), begin_.end() - 1);
  for (std::size_t k = 0; k < upper.size(); ++k) {
    const std::size_t at = next[group[k]]++;
    row_[at] = upper[k].row;
    col_[at] = upper[k].col;
  }
}

template <int lanes>
void SymmetricTerms::expectations(const double* psi, double* out) const {
  for (int t = 0; t < lanes; ++t) out[t] = 0.0;
  for (std::size_t g = 0; g < value_.size(); ++g) {
    // Real and imaginary parts summed apart, in one loop over both halves: the form that the
    // compiler turns into packed products.
    double sum[2 * lanes] = {};
    for (std::size_t k = begin_[g]; k < begin_[g + 1]; ++k) {
      const double* a = psi + 2 * lanes * static_cast<std::size_t>(row_[k]);
      const double* b = psi + 2 * lanes * static_cast<std::size_t>(col_[k]);
      for (int t = 0; t < 2 * lanes; ++t) sum[t] += a[t] * b[t];
    }
    for (int t = 0; t < lanes; ++t) out[t] += value_[g] * (sum[t] + sum[lanes + t]);
  }
}

SiteProfile::SiteProfile(int sites, std::vector<int> offsets, std::size_t length,
                         const Character& keeps, int lanes)
    : sites_(sites),
      keeps_(keeps),
      offset_(std::move(offsets)),
      lanes_(lanes != 0 ? lanes : lanes_within(length)),
      psi_(2 * static_cast<std::size_t>(lanes_) * length, 0.0) {}

// Under a symmetry the state keeps, the sites pair up: R maps site i to L - 1 - i, and so does
// RF, which also flips S^z.
int SiteProfile::computed_sites() const {
  const bool mirrored = keeps_[REFLECT] != 0 || keeps_[REFLECT_FLIP] != 0;
  return mirrored ? (sites_ + 1) / 2 : sites_;
}

void SiteProfile::add_site(SymmetricTerms x, SymmetricTerms z) {
  x_.push_back(std::move(x));
  z_.push_back(computes_z() ? std::move(z) : SymmetricTerms());
}

std::size_t SiteProfile::elements() const {
  std::size_t total = 0;
  for (std::size_t i = 0; i < x_.size(); ++i) total += x_[i].elements() + z_[i].elements();
  return total;
}

void SiteProfile::eval(const std::vector<Amplitudes>& chain, int count, double* sz, double* sx) {
  switch (lanes_) {
    case 16: return eval_lanes<16>(chain, count, sz, sx);
    case 8: return eval_lanes<8>(chain, count, sz, sx);
    default: return eval_lanes<4>(chain, count, sz, sx);
  }
}

template <int lanes>
void SiteProfile::eval_lanes(const std::vector<Amplitudes>& chain, int count, double* sz,
                             double* sx) {
  // F S^z_i F = -S^z_i: <S^z_i> = 0 where F is kept.
  const int mirror = keeps_[REFLECT] != 0 ? 1 : keeps_[REFLECT_FLIP] != 0 ? -1 : 0;
  const std::size_t times = static_cast<std::size_t>(count);
  double z[lanes] = {}, x[lanes];
  for (int first = 0; first < count; first += lanes) {
    const int used = std::min(lanes, count - first);
    join<lanes>(chain, first, used);
    for (int i = 0; i < computed_sites(); ++i) {
      const std::size_t site = static_cast<std::size_t>(i);
      if (computes_z()) z_[site].expectations<lanes>(psi_.data(), z);
      x_[site].expectations<lanes>(psi_.data(), x);
      double* site_z = sz + site * times + static_cast<std::size_t>(first);
      double* site_x = sx + site * times + static_cast<std::size_t>(first);
      double* image_z = sz + static_cast<std::size_t>(sites_ - 1 - i) * times + static_cast<std::size_t>(first);
      double* image_x = sx + static_cast<std::size_t>(sites_ - 1 - i) * times + static_cast<std::size_t>(first);
      for (int t = 0; t < used; ++t) {
        site_z[t] = z[t];
        site_x[t] = x[t];
        if (mirror == 0) continue;
        image_z[t] = mirror * z[t];
        image_x[t] = x[t];
      }
    }
  }
}

template <int lanes>
void SiteProfile::join(const std::vector<Amplitudes>& chain, int first, int used) {
  for (std::size_t s = 0; s < chain.size(); ++s) {
    // The lanes past `used` repeat the first time: their sums are never read.
    const double* re[lanes];
    const double* im[lanes];
    for (int t = 0; t < lanes; ++t) {
      const std::size_t row = static_cast<std::size_t>(first + (t < used ? t : 0)) * chain[s].stride;
      re[t] = chain[s].re + row;
      im[t] = chain[s].im + row;
    }
    // A few vectors at a time, time by time: the reads run along each time's amplitudes, the
    // writes stay in a piece of the copy small enough for the first-level cache.
    double* to = psi_.data() + 2 * lanes * static_cast<std::size_t>(offset_[s]);
    const std::size_t held = chain[s].stride;
    for (std::size_t begin = 0; begin < held; begin += join_vectors) {
      const std::size_t end = std::min(held, begin + join_vectors);
      for (int t = 0; t < lanes; ++t)
        for (std::size_t a = begin; a < end; ++a) {
          to[2 * lanes * a + t] = re[t][a];
          to[2 * lanes * a + lanes + t] = im[t][a];
        }
    }
  }
}

std::vector<MatrixElement> site_operator_upper(const HeldBasis& basis, int site, SiteOperator op) {
  std::vector<MatrixElement> upper;
  RowTerms terms;
  const std::size_t sectors = static_cast<std::size_t>(basis.sectors);
  const auto image_of = [&](int c) { return op == SiteOperator::x ? c ^ (1 << site) : c; };
  for (std::size_t row = 0; row < basis.rows.size(); ++row) {
    if (row + prefetch_rows < basis.rows.size()) {
      const SectorVector& ahead = basis.rows[row + prefetch_rows];
      for (int k = 0; k < ahead.count; ++k)
        __builtin_prefetch(basis.place.data() + static_cast<std::size_t>(image_of(ahead.config[k])) * sectors);
    }
    const SectorVector& v = basis.rows[row];
    for (int k = 0; k < v.count; ++k) {
      const int c = v.config[k];
      const int image = image_of(c);
      const double value = op == SiteOperator::x || ((c >> site) & 1) ? 0.5 : -0.5;
      const HeldBasis::Place* at = basis.place.data() + static_cast<std::size_t>(image) * sectors;
      for (std::size_t r = 0; r < sectors; ++r)
        if (at[r].position >= 0) terms.add(at[r].position, value * v.amp[k] * at[r].amp);
    }
    terms.flush(static_cast<int>(row), upper);
  }
  return upper;
}

SiteProfile site_profile(const HeldBasis& basis, const Character& keeps, int lanes) {
  SiteProfile profile(basis.sites, basis.offsets, basis.rows.size(), keeps, lanes);
  for (int i = 0; i < profile.computed_sites(); ++i) {
    SymmetricTerms x(site_operator_upper(basis, i, SiteOperator::x));
    SymmetricTerms z;
    if (profile.computes_z()) z = SymmetricTerms(site_operator_upper(basis, i, SiteOperator::z));
    profile.add_site(std::move(x), std::move(z));
  }
  return profile;
}

}  // namespace fast
