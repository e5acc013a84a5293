#ifndef QUENCH_TENSOR_CTARRAY_HPP
#define QUENCH_TENSOR_CTARRAY_HPP

#include <boost/array.hpp>
#include <cstddef>

// Fixed-length index array; shapes and multi-indices are written (start<int>(), r, c).
template <class T, std::size_t N>
class ctarray : public boost::array<T, N> {
 public:
  ctarray() : position(0) {
    for (std::size_t i = 0; i < N; ++i) (*this)[i] = T();
  }
  explicit ctarray(int a) : ctarray() {
    if (N > 0) (*this)[0] = a;
  }
  ctarray(int a, int b) : ctarray() {
    if (N > 0) (*this)[0] = a;
    if (N > 1) (*this)[1] = b;
  }

  // Resets the fill cursor used by push_back; the entries stay.
  void clear() { position = 0; }
  void push_back(const T& v) {
    if (static_cast<std::size_t>(position) < N) (*this)[position++] = v;
  }

 private:
  int position;
};

template <class T>
ctarray<T, 0> start() {
  return ctarray<T, 0>();
}

template <class T, std::size_t N>
ctarray<T, N + 1> operator,(const ctarray<T, N>& arr, T add) {
  ctarray<T, N + 1> ret;
  for (std::size_t i = 0; i < N; ++i) ret[i] = arr[i];
  ret[N] = add;
  return ret;
}

#endif
