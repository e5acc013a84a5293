#ifndef QUENCH_TENSOR_TENSOR_MATRIX_HPP
#define QUENCH_TENSOR_TENSOR_MATRIX_HPP

#include <complex>

#include "simple_tensor.hpp"
#include "tensor.hpp"
#include "tensor_et.hpp"

enum DiagType { HERMITIAN = 1 };

template <DiagType D>
struct ev_type;
template <>
struct ev_type<HERMITIAN> {
  typedef double type;
};

// Dense matrix stored row by row: element (i, j) is flat element i * cols() + j.
template <class T>
class tensormatrix : public TETAbstractEntity, public simple_tensor<T, 2> {
  typedef simple_tensor<T, 2> base;

 public:
  tensormatrix() = default;
  tensormatrix(int rows, int cols) : base((start<int>(), rows, cols)) {}
  tensormatrix(const tensormatrix& o) = default;

  // By value: a temporary right-hand side is swapped in without copying a single element.
  tensormatrix& operator=(tensormatrix M) {
    swap(*this, M);
    return *this;
  }

  tensormatrix& operator=(const T& val) {
    base::operator=(val);
    return *this;
  }

  // The destination gets its fresh array before the operands are read, so it must be neither.
  template <TETOperator op>
  tensormatrix& operator=(const TETBinaryOperatorAssignable<tensormatrix, tensormatrix, op>& expr) {
    const tensormatrix& t1 = expr.I1;
    const tensormatrix& t2 = expr.I2;
    TENSOR_CHECK(&t1 != this && &t2 != this, "element-wise destination is an operand");
    TENSOR_CHECK(t1.rows() == t2.rows() && t1.cols() == t2.cols(),
                 "element-wise operands differ in shape");
    resize(t1.rows(), t1.cols());
    const int count = this->size();
    for (int i = 0; i < count; ++i) (*this)[i] = expr.elwiseop(t1[i], t2[i]);
    return *this;
  }

  tensormatrix& operator=(
      const TETBinaryOperatorAssignable<tensormatrix, tensormatrix, TMULTIPLY>& expr) {
    const tensormatrix& a = expr.I1;
    const tensormatrix& b = expr.I2;
    TENSOR_CHECK(&a != this && &b != this, "product destination is an operand");
    TENSOR_CHECK(a.cols() == b.rows(), "product operands do not fit");
    resize(a.rows(), b.cols());
    mmul(a.rows(), a.cols(), b.cols(), a.get(), b.get(), get());
    return *this;
  }

  // Fill in place: shape and element array stay.
  template <class T2, class Op>
  tensormatrix& operator=(const TETNoOperatorAssignable<T2, Op>& expr) {
    const int count = rows() * cols();
    const T value = T(expr.op());
    for (int i = 0; i < count; ++i) (*this)[i] = value;
    return *this;
  }

  int rows() const { return this->shape()[0]; }
  int cols() const { return this->shape()[1]; }

  void resize(int nrows, int ncols) { base::resize((start<int>(), nrows, ncols)); }

  T& operator()(int row, int col) { return base::operator[]((start<int>(), row, col)); }
  const T& operator()(int row, int col) const {
    return base::operator[]((start<int>(), row, col));
  }

  T* get() { return this->raw(); }
  const T* get() const { return this->raw(); }

  tensorvector<T> column(int c) const;
  tensorvector<T> row(int r) const;

  // In place and without conjugation; square matrices only.
  tensormatrix& transpose() {
    const int n = rows();
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j) std::swap((*this)(i, j), (*this)(j, i));
    return *this;
  }

  tensormatrix get_transpose() const {
    tensormatrix ret(cols(), rows());
    for (int i = 0; i < rows(); ++i)
      for (int j = 0; j < cols(); ++j) ret(j, i) = (*this)(i, j);
    return ret;
  }

  T trace() const {
    T sum = T();
    for (int i = 0; i < rows() && i < cols(); ++i) sum += (*this)(i, i);
    return sum;
  }

  // Ascending eigenvalues into ev. With eigenvectors, column k becomes the normalised
  // eigenvector of ev[k] of the transpose of the input: for a Hermitian input that is the
  // complex conjugate of an eigenvector, for a real symmetric one the eigenvector itself.
  // Returns LAPACK's status; the caller decides what it means.
  template <DiagType D>
  int Diagonalize(typename ev_type<D>::type* ev, bool eigenvectors) {
    if (eigenvectors) return _Diagonalize<D, 1>::eval(ev, true, *this);
    tensormatrix cpy(*this);
    return _Diagonalize<D, 1>::eval(ev, false, cpy);
  }

  friend void swap(tensormatrix& a, tensormatrix& b) {
    swap(static_cast<base&>(a), static_cast<base&>(b));
  }

 private:
  template <DiagType D, int Variant>
  struct _Diagonalize;

  template <int Variant>
  struct _Diagonalize<HERMITIAN, Variant> {
    static int eval(double* ev, bool eigenvectors, tensormatrix& tm) {
      const char JOBZ = eigenvectors ? 'V' : 'N';
      const char UPLO = 'U';
      int info = 0;
      // The routine reads the row-major array as its transpose and leaves eigenvector k in
      // row k; the transpose below moves it into column k.
      mysheev<T>(JOBZ, UPLO, tm.rows(), tm.get(), tm.rows(), ev, &info);
      if (eigenvectors) tm.transpose();
      return info;
    }
  };
};

#include "tensor_vector.hpp"

template <class T>
tensorvector<T> tensormatrix<T>::column(int c) const {
  tensorvector<T> ret(rows(), T());
  for (int i = 0; i < rows(); ++i) ret[i] = (*this)(i, c);
  return ret;
}

template <class T>
tensorvector<T> tensormatrix<T>::row(int r) const {
  tensorvector<T> ret(cols(), T());
  for (int j = 0; j < cols(); ++j) ret[j] = (*this)(r, j);
  return ret;
}

#endif
