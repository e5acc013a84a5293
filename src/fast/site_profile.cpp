#include "fast/site_profile.hpp"

#include <cstddef>

namespace fast {

SiteProfile::SiteProfile(int sites) : sites_(sites) {
  offset_.reserve((std::size_t(1) << sites) + 1);
}

void SiteProfile::add_term(int source, int slot, double coef) {
  source_.push_back(source);
  slot_.push_back(slot);
  coef_.push_back(coef);
}

void SiteProfile::end_configuration() { offset_.push_back(static_cast<int>(slot_.size())); }

void SiteProfile::eval(const std::vector<Amplitudes>& chain, int t, double* sz, double* sx,
                       std::size_t stride) {
  const std::size_t configs = offset_.size() - 1;
  re_.assign(configs, 0.0);
  im_.assign(configs, 0.0);
  for (std::size_t c = 0; c < configs; ++c) {
    double re = 0.0, im = 0.0;
    for (int k = offset_[c]; k < offset_[c + 1]; ++k) {
      const Amplitudes& a = chain[static_cast<std::size_t>(source_[k])];
      const std::size_t at = static_cast<std::size_t>(t) * a.stride + static_cast<std::size_t>(slot_[k]);
      re += coef_[k] * a.re[at];
      im += coef_[k] * a.im[at];
    }
    re_[c] = re;
    im_[c] = im;
  }
  for (int i = 0; i < sites_; ++i) {
    const std::size_t bit = std::size_t(1) << i;
    double z = 0.0, x = 0.0;
    for (std::size_t c = 0; c < configs; ++c) {
      const double weight = re_[c] * re_[c] + im_[c] * im_[c];
      z += (c & bit) ? weight : -weight;
      // Each pair (c, c ^ bit) once, from its member with the bit clear: twice its real part.
      if (!(c & bit)) x += 2.0 * (re_[c] * re_[c | bit] + im_[c] * im_[c | bit]);
    }
    sz[static_cast<std::size_t>(i) * stride] = 0.5 * z;
    sx[static_cast<std::size_t>(i) * stride] = 0.5 * x;
  }
}

}  // namespace fast
