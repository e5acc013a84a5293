#include "fast/site_profile.hpp"

#include <cstddef>

namespace fast {

SiteProfile::SiteProfile(int sites, int sources, const Character& keeps)
    : sites_(sites),
      keeps_(keeps),
      slot_(static_cast<std::size_t>(sources), std::vector<int>(std::size_t(1) << sites, 0)),
      coef_(static_cast<std::size_t>(sources), std::vector<double>(std::size_t(1) << sites, 0.0)) {}

void SiteProfile::set(int config, int source, int slot, double coef) {
  slot_[static_cast<std::size_t>(source)][static_cast<std::size_t>(config)] = slot;
  coef_[static_cast<std::size_t>(source)][static_cast<std::size_t>(config)] = coef;
}

namespace {

// sum_k w[k] (unless w is null) and sum_k a[k] b[k] + c[k] d[k] over k < count, in four
// partial sums so that the loop may run in vector registers.
void run_sums(const double* w, const double* a, const double* b, const double* c, const double* d,
              std::size_t count, double& weight, double& cross) {
  if (count < 4) {
    for (std::size_t k = 0; k < count; ++k) {
      if (w) weight += w[k];
      cross += a[k] * b[k] + c[k] * d[k];
    }
    return;
  }
  double x0 = 0, x1 = 0, x2 = 0, x3 = 0;
  for (std::size_t k = 0; k < count; k += 4) {
    x0 += a[k] * b[k] + c[k] * d[k];
    x1 += a[k + 1] * b[k + 1] + c[k + 1] * d[k + 1];
    x2 += a[k + 2] * b[k + 2] + c[k + 2] * d[k + 2];
    x3 += a[k + 3] * b[k + 3] + c[k + 3] * d[k + 3];
  }
  cross += (x0 + x1) + (x2 + x3);
  if (!w) return;
  double w0 = 0, w1 = 0, w2 = 0, w3 = 0;
  for (std::size_t k = 0; k < count; k += 4) {
    w0 += w[k];
    w1 += w[k + 1];
    w2 += w[k + 2];
    w3 += w[k + 3];
  }
  weight += (w0 + w1) + (w2 + w3);
}

}  // namespace

void SiteProfile::eval(const std::vector<Amplitudes>& chain, int t, double* sz, double* sx,
                       std::size_t stride) {
  const std::size_t configs = std::size_t(1) << sites_;
  re_.assign(configs, 0.0);
  im_.assign(configs, 0.0);
  // A configuration outside a sector has coefficient 0 and slot 0 there.
  for (std::size_t s = 0; s < chain.size(); ++s) {
    const double* re = chain[s].re + static_cast<std::size_t>(t) * chain[s].stride;
    const double* im = chain[s].im + static_cast<std::size_t>(t) * chain[s].stride;
    const int* slot = slot_[s].data();
    const double* coef = coef_[s].data();
    for (std::size_t c = 0; c < configs; ++c) {
      re_[c] += coef[c] * re[slot[c]];
      im_[c] += coef[c] * im[slot[c]];
    }
  }
  // Under a symmetry the state keeps, the sites pair up: F S^z_i F = -S^z_i, so <S^z_i> = 0
  // when F is kept; R maps site i to L - 1 - i, RF does and flips S^z.
  const bool z_vanishes = keeps_[FLIP] != 0;
  const int mirror = keeps_[REFLECT] != 0 ? 1 : keeps_[REFLECT_FLIP] != 0 ? -1 : 0;
  double total = 0.0;
  if (!z_vanishes) {
    weight_.resize(configs);
    for (std::size_t c = 0; c < configs; ++c) {
      weight_[c] = re_[c] * re_[c] + im_[c] * im_[c];
      total += weight_[c];
    }
  }
  const int computed = mirror != 0 ? (sites_ + 1) / 2 : sites_;
  for (int i = 0; i < computed; ++i) {
    // Site i splits the configurations into runs of 2^i with the bit clear and 2^i with it
    // set, alternately: every sum is over contiguous runs, the pairs c, c + 2^i facing each
    // other.
    const std::size_t run = std::size_t(1) << i;
    double up = 0.0, x = 0.0;
    for (std::size_t base = 0; base < configs; base += 2 * run)
      run_sums(z_vanishes ? nullptr : weight_.data() + base + run, re_.data() + base,
               re_.data() + base + run, im_.data() + base, im_.data() + base + run, run, up, x);
    // <S^z> = (up - down) / 2 with down = total - up; <S^x> = Re sum_c conj(psi(c))
    // psi(c ^ 2^i) / 2, in which each pair comes twice.
    const double z = z_vanishes ? 0.0 : up - 0.5 * total;
    sz[static_cast<std::size_t>(i) * stride] = z;
    sx[static_cast<std::size_t>(i) * stride] = x;
    if (mirror == 0) continue;
    const std::size_t image = static_cast<std::size_t>(sites_ - 1 - i) * stride;
    sz[image] = mirror * z;
    sx[image] = x;
  }
}

}  // namespace fast
