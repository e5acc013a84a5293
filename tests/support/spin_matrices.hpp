#ifndef QUENCH_TESTS_SUPPORT_SPIN_MATRICES_HPP
#define QUENCH_TESTS_SUPPORT_SPIN_MATRICES_HPP

// A second, deliberately naive route to the chain: plain dense matrices built from Kronecker
// products of the 2 x 2 spin matrices, sharing nothing with the code under test.
//
// Conventions, the same as the product basis: the one-site index 0 is spin down and 1 spin up;
// in a chain of L sites site 0 is the lowest bit of the position, so it is the rightmost factor
// of every Kronecker product.

#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <vector>

namespace testing_support {

typedef std::complex<double> cplx;

// Square, row by row.
struct Dense {
  int dim = 0;
  std::vector<cplx> a;

  explicit Dense(int d) : dim(d), a(static_cast<std::size_t>(d) * d) {}
  cplx& operator()(int r, int c) { return a[static_cast<std::size_t>(r) * dim + c]; }
  cplx operator()(int r, int c) const { return a[static_cast<std::size_t>(r) * dim + c]; }
};

inline Dense identity(int dim) {
  Dense m(dim);
  for (int i = 0; i < dim; ++i) m(i, i) = 1.0;
  return m;
}

inline Dense kron(const Dense& x, const Dense& y) {
  Dense m(x.dim * y.dim);
  for (int xr = 0; xr < x.dim; ++xr)
    for (int xc = 0; xc < x.dim; ++xc)
      for (int yr = 0; yr < y.dim; ++yr)
        for (int yc = 0; yc < y.dim; ++yc)
          m(xr * y.dim + yr, xc * y.dim + yc) = x(xr, xc) * y(yr, yc);
  return m;
}

inline Dense product(const Dense& x, const Dense& y) {
  Dense m(x.dim);
  for (int r = 0; r < x.dim; ++r)
    for (int k = 0; k < x.dim; ++k)
      for (int c = 0; c < x.dim; ++c) m(r, c) += x(r, k) * y(k, c);
  return m;
}

// m += factor * x
inline void add_scaled(Dense& m, const Dense& x, cplx factor) {
  for (std::size_t i = 0; i < m.a.size(); ++i) m.a[i] += factor * x.a[i];
}

// S = sigma / 2 in the order (down, up).
inline Dense spin_x() {
  Dense m(2);
  m(0, 1) = 0.5;
  m(1, 0) = 0.5;
  return m;
}
inline Dense spin_y() {
  // S^y = (S^+ - S^-) / 2i, and S^+ takes down (0) to up (1).
  Dense m(2);
  m(1, 0) = cplx(0.0, -0.5);
  m(0, 1) = cplx(0.0, 0.5);
  return m;
}
inline Dense spin_z() {
  Dense m(2);
  m(0, 0) = -0.5;
  m(1, 1) = 0.5;
  return m;
}

// The operator of the chain that acts with ops[s] on site s and trivially elsewhere.
inline Dense on_sites(int L, const std::map<int, Dense>& ops) {
  Dense m = identity(1);
  for (int site = L - 1; site >= 0; --site) {
    const auto it = ops.find(site);
    m = kron(m, it == ops.end() ? identity(2) : it->second);
  }
  return m;
}

// The open chain: bonds (b, b + 1) for b = 0 ... L - 2 only.
inline Dense xxz_chain(int L, double Jxy, double Jz, double hx) {
  Dense h(1 << L);
  for (int b = 0; b + 1 < L; ++b) {
    add_scaled(h, on_sites(L, {{b, spin_z()}, {b + 1, spin_z()}}), Jz);
    add_scaled(h, on_sites(L, {{b, spin_x()}, {b + 1, spin_x()}}), Jxy);
    add_scaled(h, on_sites(L, {{b, spin_y()}, {b + 1, spin_y()}}), Jxy);
  }
  for (int s = 0; s < L; ++s) add_scaled(h, on_sites(L, {{s, spin_x()}}), hx);
  return h;
}

inline std::vector<cplx> apply(const Dense& m, const std::vector<cplx>& v) {
  std::vector<cplx> ret(v.size());
  for (int r = 0; r < m.dim; ++r)
    for (int c = 0; c < m.dim; ++c) ret[r] += m(r, c) * v[c];
  return ret;
}

// A normalised state with random complex amplitudes, reproducible from the seed.
inline std::vector<cplx> random_state(int dim, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<cplx> v(dim);
  double norm2 = 0.0;
  for (cplx& x : v) {
    x = cplx(normal(gen), normal(gen));
    norm2 += std::norm(x);
  }
  for (cplx& x : v) x /= std::sqrt(norm2);
  return v;
}

}  // namespace testing_support

#endif
