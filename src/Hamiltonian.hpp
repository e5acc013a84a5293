#ifndef QUENCH_HAMILTONIAN_HPP
#define QUENCH_HAMILTONIAN_HPP

#include <bitset>
#include <complex>
#include <map>
#include <string>

#include "BasisFactory.hpp"
#include "tensor/tensor_matrix.hpp"

// The matrix elements of the open XXZ chain in a transverse field, S = sigma / 2:
// H = sum_b [Jz Sz_b Sz_b+1 + Jxy (Sx_b Sx_b+1 + Sy_b Sy_b+1)] + hx sum_s Sx_s.
// For one ket this calls visit(bra, value) once per contribution, in the order the dense
// matrix adds them: per bond the Ising term (bra == ket), then the exchange term, then the
// field on every site. A key absent from the map leaves its term out. Every matrix of the
// chain, dense or block, is built from this one function.
template <int L, class Visit>
void chain_terms(const std::map<std::string, double>& parms, const std::bitset<L>& ket,
                 Visit&& visit) {
  const bool has_jz = parms.count("Jz") != 0;
  const bool has_jxy = parms.count("Jxy") != 0;
  const bool has_hx = parms.count("hx") != 0;
  for (int bond = 0; bond < L - 1; ++bond) {
    if (has_jz) {
      const double zi = (ket[bond] ? 1.0 : 0.0) - 0.5;
      const double zj = (ket[bond + 1] ? 1.0 : 0.0) - 0.5;
      visit(ket, zi * parms.at("Jz") * zj);
    }
    if (has_jxy && ket[bond] != ket[bond + 1]) {
      std::bitset<L> bra = ket;
      bra[bond] = ket[bond + 1];
      bra[bond + 1] = ket[bond];
      visit(bra, 0.5 * parms.at("Jxy"));
    }
  }
  if (has_hx) {
    for (int site = 0; site < L; ++site) {
      std::bitset<L> bra = ket;
      bra.flip(site);
      visit(bra, 0.5 * parms.at("hx"));
    }
  }
}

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
