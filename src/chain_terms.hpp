#ifndef QUENCH_CHAIN_TERMS_HPP
#define QUENCH_CHAIN_TERMS_HPP

#include <bitset>
#include <map>
#include <string>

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

#endif
