#ifndef QUENCH_PE_HPP
#define QUENCH_PE_HPP

#include <bitset>
#include <cmath>
#include <complex>

#include "BasisFactory.hpp"
#include "run_output.hpp"
#include "tensor/tensor_matrix.hpp"
#include "tensor/tensor_vector.hpp"

typedef tensorvector<std::complex<double>> state;
typedef tensormatrix<std::complex<double>> mtx;

// Amplitudes of ref on the columns of basis, ret_k = sum_i basis(i, k) ref_i. No complex
// conjugation: the eigenvector columns of this system are real.
inline state coefficients(mtx& basis, state& ref) {
  state ret(static_cast<int>(ref.size()), 0);
  ret.transpose_multiply(basis, ref);
  return ret;
}

// psi(T) = V diag(exp(-i E_k T)) V^T psi(0), exact for every T.
inline state evolve(state& initial, mtx& ref, tensorvector<double>& energies, double T) {
  state coeff = coefficients(ref, initial);
  const std::complex<double> minus_i(0.0, -1.0);
  for (std::size_t k = 0; k < coeff.size(); ++k) coeff[k] *= std::exp(minus_i * energies[k] * T);
  state ret = ref * coeff;
  return ret;
}

// Helstrom error probability of telling two reduced states of the subsystem apart.
template <int L, int n, class Basis>
class PE {
 public:
  static const int Ln = L - n;

  PE(std::bitset<L> pattern_, const Basis& fbasis_) : pattern(pattern_), fbasis(fbasis_) {}

  double eval(const state& psi1, const state& psi2) {
    dm1 = partialDM(psi1);
    dm2 = partialDM(psi2);
    diff = dm1 - dm2;
    tensorvector<double> ev(diff.rows(), 0.0);
    check_lapack(diff.Diagonalize<HERMITIAN>(ev.data(), false),
                 "eigenvalues of the reduced density matrix difference");
    double ret = 0.0;
    for (unsigned int i = 0; i < ev.size(); ++i) ret += std::abs(ev[i]);
    return error_probability(ret);
  }

  // Element (l, r) is sum_t psi(merge(r, t)) conj(psi(merge(l, t))): the transpose of the
  // reduced matrix in the usual orientation, with the same eigenvalues.
  mtx partialDM(const state& psi) const {
    mtx ret(static_cast<int>(rbasis.size()), static_cast<int>(rbasis.size()));
    ret = constmatrix(0);
    for (auto lrit = rbasis.begin(); lrit != rbasis.end(); ++lrit) {
      const int l = static_cast<int>(rbasis[*lrit]);
      for (auto rrit = rbasis.begin(); rrit != rbasis.end(); ++rrit) {
        const int r = static_cast<int>(rbasis[*rrit]);
        for (auto tit = tbasis.begin(); tit != tbasis.end(); ++tit) {
          const std::bitset<L> lstate = merge<n, Ln>(pattern, *lrit, *tit);
          const std::bitset<L> rstate = merge<n, Ln>(pattern, *rrit, *tit);
          const int lidx = static_cast<int>(fbasis[lstate]);
          const int ridx = static_cast<int>(fbasis[rstate]);
          ret(l, r) += psi[ridx] * std::conj(psi[lidx]);
        }
      }
    }
    return ret;
  }

 private:
  std::bitset<L> pattern;
  const Basis& fbasis;
  SimpleBasis<Ln> tbasis;
  SimpleBasis<n> rbasis;
  mtx dm1;
  mtx dm2;
  mtx diff;
};

#endif
