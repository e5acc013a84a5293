#ifndef QUENCH_TENSOR_SIMPLE_TENSOR_HPP
#define QUENCH_TENSOR_SIMPLE_TENSOR_HPP

#include <algorithm>
#include <boost/scoped_array.hpp>
#include <cstddef>

#include "ctarray.hpp"

// Dense tensor of rank N over one contiguous array; the last index runs fastest.
template <class T, std::size_t N>
class simple_tensor {
 public:
  simple_tensor() = default;

  explicit simple_tensor(const ctarray<int, N>& shape)
      : strides_(shape_to_stride(shape)), shape_(shape), data_(allocate(allprod(shape))) {}

  simple_tensor(const simple_tensor& o)
      : strides_(o.strides_), shape_(o.shape_), data_(allocate(allprod(o.shape_))) {
    const int count = allprod(shape_);
    if (count > 0) std::copy(o.data_.get(), o.data_.get() + count, data_.get());
  }

  simple_tensor& operator=(simple_tensor o) {
    swap(*this, o);
    return *this;
  }

  simple_tensor& operator=(const T& val) {
    std::fill(data_.get(), data_.get() + std::max(size(), 0), val);
    return *this;
  }

  simple_tensor& operator*=(const T& val) {
    for (int i = 0; i < size(); ++i) data_[i] *= val;
    return *this;
  }

  simple_tensor& operator/=(const T& val) {
    for (int i = 0; i < size(); ++i) data_[i] /= val;
    return *this;
  }

  T& operator[](const ctarray<int, N>& idx) { return data_[dot(strides_, idx)]; }
  const T& operator[](const ctarray<int, N>& idx) const { return data_[dot(strides_, idx)]; }
  T& operator[](int i) { return data_[i]; }
  const T& operator[](int i) const { return data_[i]; }

  // Always a fresh zeroed array, even for an unchanged shape: callers rely on the clearing.
  void resize(const ctarray<int, N>& newshape) {
    T* fresh = allocate(allprod(newshape));
    shape_ = newshape;
    strides_ = shape_to_stride(newshape);
    data_.reset(fresh);
  }

  ctarray<int, N> shape() const { return shape_; }
  ctarray<int, N> strides() const { return strides_; }
  int size() const { return allprod(shape_); }

  friend void swap(simple_tensor& a, simple_tensor& b) {
    std::swap(a.strides_, b.strides_);
    std::swap(a.shape_, b.shape_);
    a.data_.swap(b.data_);
  }

 protected:
  T* raw() { return data_.get(); }
  const T* raw() const { return data_.get(); }

 private:
  static ctarray<int, N> shape_to_stride(const ctarray<int, N>& shape) {
    ctarray<int, N> strides;
    if (N == 0) return strides;
    strides[N - 1] = 1;
    for (std::size_t i = N - 1; i > 0; --i) strides[i - 1] = strides[i] * shape[i];
    return strides;
  }

  static int allprod(const ctarray<int, N>& v) {
    int p = 1;
    for (std::size_t i = 0; i < N; ++i) p *= v[i];
    return p;
  }

  static int dot(const ctarray<int, N>& v1, const ctarray<int, N>& v2) {
    int s = 0;
    for (std::size_t i = 0; i < N; ++i) s += v1[i] * v2[i];
    return s;
  }

  // new T[count]() value-initialises, so complex elements start at zero.
  // OpenBLAS's optimised zgemv kernels, which LAPACK's Hermitian solvers call on these arrays,
  // read up to a few KiB past the end of a matrix; an array that ends on the last page of its
  // own mapping (large ones are mapped one by one) would then fault. The slack behind every
  // array keeps those reads inside the allocation.
  static constexpr int slack = static_cast<int>(8192 / sizeof(T)) + 1;
  static T* allocate(int count) { return count > 0 ? new T[count + slack]() : nullptr; }

  ctarray<int, N> strides_;
  ctarray<int, N> shape_;
  boost::scoped_array<T> data_;
};

#endif
