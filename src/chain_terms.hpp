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
  // Each coupling looked up once per ket, not once per term: the lookups (string compares) were
  // a sizeable part of building the blocks.
  const auto jz_at = parms.find("Jz");
  const auto jxy_at = parms.find("Jxy");
  const auto hx_at = parms.find("hx");
  const bool has_jz = jz_at != parms.end();
  const bool has_jxy = jxy_at != parms.end();
  const bool has_hx = hx_at != parms.end();
  const double jz = has_jz ? jz_at->second : 0.0;
  const double jxy = has_jxy ? jxy_at->second : 0.0;
  const double hx = has_hx ? hx_at->second : 0.0;
  for (int bond = 0; bond < L - 1; ++bond) {
    if (has_jz) {
      const double zi = (ket[bond] ? 1.0 : 0.0) - 0.5;
      const double zj = (ket[bond + 1] ? 1.0 : 0.0) - 0.5;
      visit(ket, zi * jz * zj);
    }
    if (has_jxy && ket[bond] != ket[bond + 1]) {
      std::bitset<L> bra = ket;
      bra[bond] = ket[bond + 1];
      bra[bond + 1] = ket[bond];
      visit(bra, 0.5 * jxy);
    }
  }
  if (has_hx) {
    for (int site = 0; site < L; ++site) {
      std::bitset<L> bra = ket;
      bra.flip(site);
      visit(bra, 0.5 * hx);
    }
  }
}

#endif
