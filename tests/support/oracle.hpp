#ifndef QUENCH_TESTS_SUPPORT_ORACLE_HPP
#define QUENCH_TESTS_SUPPORT_ORACLE_HPP

// A second, deliberately naive route to the chain: plain dense matrices built from Kronecker
// products of the 2 x 2 spin matrices, a Jacobi eigensolver, the partial trace and the trace
// norm by plain loops, sharing nothing with the code under test.
//
// Conventions, the same as the product basis: the one-site index 0 is spin down and 1 spin up;
// in a chain of L sites site 0 is the lowest bit of the position, so it is the rightmost factor
// of every Kronecker product.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <map>
#include <random>
#include <stdexcept>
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

// The real part of a Hermitian matrix that must be real, row by row; throws when it is not.
inline std::vector<double> real_entries(const Dense& m) {
  std::vector<double> real(m.a.size());
  for (std::size_t e = 0; e < m.a.size(); ++e) {
    if (m.a[e].imag() != 0.0) throw std::logic_error("the matrix is not real");
    real[e] = m.a[e].real();
  }
  return real;
}

struct Eigen {
  std::vector<double> values;   // ascending
  std::vector<double> vectors;  // row by row; column k belongs to values[k]
};

// Cyclic Jacobi rotations on a real symmetric dim x dim matrix, row by row: slow, but with no
// blocking, no pivoting choices and no library in common with the code under test.
inline Eigen jacobi(std::vector<double> a, int dim) {
  auto at = [dim](std::vector<double>& m, int r, int c) -> double& {
    return m[static_cast<std::size_t>(r) * dim + c];
  };
  std::vector<double> v(a.size(), 0.0);
  for (int d = 0; d < dim; ++d) at(v, d, d) = 1.0;
  double scale = 0.0;
  for (double x : a) scale += x * x;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < dim; ++p)
      for (int q = p + 1; q < dim; ++q) off += at(a, p, q) * at(a, p, q);
    if (off <= 1e-30 * scale) break;
    for (int p = 0; p < dim; ++p)
      for (int q = p + 1; q < dim; ++q) {
        if (at(a, p, q) == 0.0) continue;
        const double theta = (at(a, q, q) - at(a, p, p)) / (2.0 * at(a, p, q));
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < dim; ++k) {
          const double kp = at(a, k, p), kq = at(a, k, q);
          at(a, k, p) = c * kp - s * kq;
          at(a, k, q) = s * kp + c * kq;
        }
        for (int k = 0; k < dim; ++k) {
          const double pk = at(a, p, k), qk = at(a, q, k);
          at(a, p, k) = c * pk - s * qk;
          at(a, q, k) = s * pk + c * qk;
        }
        for (int k = 0; k < dim; ++k) {
          const double kp = at(v, k, p), kq = at(v, k, q);
          at(v, k, p) = c * kp - s * kq;
          at(v, k, q) = s * kp + c * kq;
        }
      }
  }
  std::vector<int> order(static_cast<std::size_t>(dim));
  for (int d = 0; d < dim; ++d) order[d] = d;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return at(a, x, x) < at(a, y, y); });
  Eigen e;
  e.vectors.assign(a.size(), 0.0);
  for (int k = 0; k < dim; ++k) {
    e.values.push_back(at(a, order[k], order[k]));
    for (int r = 0; r < dim; ++r) at(e.vectors, r, k) = at(v, r, order[k]);
  }
  return e;
}

// Sum of the absolute eigenvalues of a Hermitian matrix: the real symmetric matrix
// [[Re, -Im], [Im, Re]] has every eigenvalue of it twice.
inline double trace_norm(const Dense& m) {
  const int d = m.dim;
  std::vector<double> real(static_cast<std::size_t>(4) * d * d);
  auto at = [&](int r, int c) -> double& { return real[static_cast<std::size_t>(r) * 2 * d + c]; };
  for (int r = 0; r < d; ++r)
    for (int c = 0; c < d; ++c) {
      at(r, c) = at(r + d, c + d) = m(r, c).real();
      at(r, c + d) = -m(r, c).imag();
      at(r + d, c) = m(r, c).imag();
    }
  double sum = 0.0;
  for (double ev : jacobi(real, 2 * d).values) sum += std::abs(ev);
  return sum / 2.0;
}

// The reduced matrix of the sites whose bits are clear in traced_pattern:
// rho(a, b) = sum over t of psi(a, t) conj(psi(b, t)) by plain loops over all pairs of
// positions, a read from the clear bits and t from the set bits, lowest site first. Amplitudes
// is any container with size() and operator[].
template <class Amplitudes>
Dense partial_trace(const Amplitudes& psi, int L, unsigned long traced_pattern) {
  struct Split {
    unsigned long kept = 0, traced = 0;
  };
  auto split = [&](unsigned long k) {
    Split s;
    int kept = 0, traced = 0;
    for (int site = 0; site < L; ++site) {
      const unsigned long bit = (k >> site) & 1ul;
      if ((traced_pattern >> site) & 1ul)
        s.traced |= bit << traced++;
      else
        s.kept |= bit << kept++;
    }
    return s;
  };
  int n = 0;
  for (int site = 0; site < L; ++site) n += ((traced_pattern >> site) & 1ul) ? 0 : 1;
  Dense rho(1 << n);
  const unsigned long dim = static_cast<unsigned long>(psi.size());
  std::vector<Split> parts;
  for (unsigned long k = 0; k < dim; ++k) parts.push_back(split(k));
  for (unsigned long k1 = 0; k1 < dim; ++k1)
    for (unsigned long k2 = 0; k2 < dim; ++k2) {
      const Split& s1 = parts[k1];
      const Split& s2 = parts[k2];
      if (s1.traced == s2.traced)
        rho(static_cast<int>(s1.kept), static_cast<int>(s2.kept)) += psi[k1] * std::conj(psi[k2]);
    }
  return rho;
}

// What a quench of the chain gives when every step is done by plain loops: the whole spectra
// before and after, ascending; the energy of the ground state of h_before in h_after; and the
// error probability 1/2 - 1/4 ||rho(0) - rho(T)||_1 of the block (the clear bits of
// traced_pattern) at T = k / 100 for the first `rows` rows. Needs a simple ground level, real
// Hamiltonians, and is only fit for short chains.
struct QuenchByLoops {
  std::vector<double> before;
  std::vector<double> after;
  double energy = 0.0;
  std::vector<double> pe;
};

inline QuenchByLoops quench_by_loops(int L, unsigned long traced_pattern, const Dense& h_before,
                                     const Dense& h_after, int rows) {
  const int dim = 1 << L;
  const Eigen h0 = jacobi(real_entries(h_before), dim);
  const std::vector<double> h1_matrix = real_entries(h_after);
  const Eigen h1 = jacobi(h1_matrix, dim);
  std::vector<double> psi0(static_cast<std::size_t>(dim));
  for (int r = 0; r < dim; ++r) psi0[r] = h0.vectors[static_cast<std::size_t>(r) * dim];

  QuenchByLoops e;
  e.before = h0.values;
  e.after = h1.values;
  for (int r = 0; r < dim; ++r)
    for (int col = 0; col < dim; ++col)
      e.energy += psi0[r] * h1_matrix[static_cast<std::size_t>(r) * dim + col] * psi0[col];

  std::vector<double> overlap(static_cast<std::size_t>(dim), 0.0);
  for (int k = 0; k < dim; ++k)
    for (int r = 0; r < dim; ++r) overlap[k] += h1.vectors[static_cast<std::size_t>(r) * dim + k] * psi0[r];
  const Dense rho0 = partial_trace(psi0, L, traced_pattern);
  for (int step = 0; step < rows; ++step) {
    const double T = step / 100.0;
    std::vector<cplx> psi(static_cast<std::size_t>(dim));
    for (int k = 0; k < dim; ++k) {
      const cplx amplitude = overlap[k] * std::exp(cplx(0.0, -h1.values[k] * T));
      for (int r = 0; r < dim; ++r) psi[r] += amplitude * h1.vectors[static_cast<std::size_t>(r) * dim + k];
    }
    Dense diff = rho0;
    add_scaled(diff, partial_trace(psi, L, traced_pattern), -1.0);
    e.pe.push_back(0.5 - 0.25 * trace_norm(diff));
  }
  return e;
}

}  // namespace testing_support

#endif
