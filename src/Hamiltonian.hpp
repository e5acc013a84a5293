/*
 * Fills a dense 2^L by 2^L matrix in its constructor, by walking every ket of the basis and adding
 * the elements that chain_terms reports for it.
 */
#ifndef QUENCH_HAMILTONIAN_HPP
#define QUENCH_HAMILTONIAN_HPP

#include <bitset>
#include <complex>
#include <map>
#include <string>

#include "BasisFactory.hpp"
#include "chain_terms.hpp"
#include "tensor/tensor_matrix.hpp"

// Rows are bras, columns kets; only real parts are written.
template <int L, class Basis>
class Hamiltonian : public tensormatrix<std::complex<double>> {
  typedef tensormatrix<std::complex<double>> matrix;

 public:
  Hamiltonian(std::map<std::string, double> parms, Basis& basis_)
      : matrix(pow2<L>(), pow2<L>()), basis(basis_) {
    *this = constmatrix(0);
    for (auto ket_it = basis.begin(); ket_it != basis.end(); ++ket_it) {
      const std::bitset<L> ket = *ket_it;
      const int iket = static_cast<int>(basis[ket]);
      // Contributions are added, not assigned, because several can reach one element: with Jz
      // present and L = 4, the three bonds each add to the ket's diagonal entry.
      chain_terms<L>(parms, ket, [&](const std::bitset<L>& bra, double value) {
        (*this)(static_cast<int>(basis[bra]), iket) += value;
      });
    }
  }

  template <class Expr>
  Hamiltonian& operator=(Expr expr) {
    matrix::operator=(expr);
    return *this;
  }

 private:
  const Basis& basis;
};

#endif
