#ifndef QUENCH_FAST_ALIGNED_HPP
#define QUENCH_FAST_ALIGNED_HPP

// Storage of the small kernels' working arrays on cache-line boundaries. The heap's own
// 16-byte alignment puts a vector of four doubles across two cache lines at every other load,
// and where it falls depends on whatever was allocated before: a change elsewhere in a run
// moved the reduction of the L = 10 differences by 10 %.

#include <cstddef>
#include <new>
#include <vector>

namespace fast {

constexpr std::size_t cache_line = 64;

template <class T>
struct CacheAligned {
  typedef T value_type;
  CacheAligned() = default;
  template <class U>
  CacheAligned(const CacheAligned<U>&) {}
  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(cache_line)));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(cache_line)); }
  template <class U>
  bool operator==(const CacheAligned<U>&) const { return true; }
  template <class U>
  bool operator!=(const CacheAligned<U>&) const { return false; }
};

typedef std::vector<double, CacheAligned<double>> AlignedDoubles;

}  // namespace fast

#endif
