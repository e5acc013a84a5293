#ifndef QUENCH_BASISFACTORY_HPP
#define QUENCH_BASISFACTORY_HPP

#include <bitset>

#include "pow2.hpp"
#include "run_output.hpp"

// Iterates a basis by position and hands out bit strings computed on the fly.
template <class Basis>
class ProxyIterator {
 public:
  explicit ProxyIterator(const Basis& _fac) : fac(_fac), cur(0) {}
  ProxyIterator(const ProxyIterator& rhs) = default;
  ProxyIterator& operator=(const ProxyIterator& rhs) {
    cur = rhs.cur;  // the basis reference cannot be reseated; both iterate the same basis
    return *this;
  }

  auto operator*() const { return fac[static_cast<unsigned long>(cur)]; }

  ProxyIterator operator++() {
    ++cur;
    return *this;
  }
  ProxyIterator operator++(int) {
    ProxyIterator ret(*this);
    ++cur;
    return ret;
  }
  ProxyIterator operator+=(int n) {
    cur += n;
    return *this;
  }

  bool operator!=(const ProxyIterator& o) const { return cur != o.cur; }
  bool operator==(const ProxyIterator& o) const { return cur == o.cur; }

 private:
  const Basis& fac;
  int cur;
};

// All 2^N configurations of N sites; position k is the bit string k with site 0 lowest.
template <int N>
class SimpleBasis {
 public:
  SimpleBasis() {
    n_states = static_cast<unsigned long>(pow2<N>());
    print_basis_size(n_states);
  }

  ProxyIterator<SimpleBasis> begin() const { return ProxyIterator<SimpleBasis>(*this); }
  ProxyIterator<SimpleBasis> end() const {
    ProxyIterator<SimpleBasis> it(*this);
    it += static_cast<int>(n_states);
    return it;
  }

  std::bitset<N> operator[](unsigned long idx) const { return std::bitset<N>(idx); }
  unsigned long operator[](const std::bitset<N>& o) const { return o.to_ulong(); }

  unsigned long size() const { return n_states; }

 private:
  unsigned long n_states;
};

#endif
