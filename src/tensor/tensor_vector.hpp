#ifndef QUENCH_TENSOR_TENSOR_VECTOR_HPP
#define QUENCH_TENSOR_TENSOR_VECTOR_HPP

#include <type_traits>
#include <vector>

#include "tensor.hpp"
#include "tensor_et.hpp"

// A standard vector that also evaluates matrix-vector expression nodes.
template <class T>
class tensorvector : public TETAbstractEntity, public std::vector<T> {
  typedef std::vector<T> base;

 public:
  tensorvector() = default;
  tensorvector(const tensorvector& o) = default;
  tensorvector(int length, T init) : base(static_cast<std::size_t>(length), init) {}
  // A template so that a literal 0 never reads as a null pointer: (0, 0) is the empty vector.
  template <class P, class = std::enable_if_t<std::is_same<P, T>::value>>
  tensorvector(const P* ptr, int length) : base(ptr, ptr + length) {}

  template <class A, class B, TETOperator op>
  tensorvector(const TETBinaryOperatorAssignable<A, B, op>& expr) {  // NOLINT: implicit on purpose
    *this = expr;
  }

  tensorvector& operator=(const tensorvector& o) = default;

  // y = TM * TV: the routine sees the row-major TM as its transpose, hence OP 'T'.
  tensorvector& operator=(
      const TETBinaryOperatorAssignable<tensormatrix<T>, tensorvector<T>, TMULTIPLY>& expr) {
    const tensormatrix<T>& TM = expr.I1;
    const tensorvector<T>& TV = expr.I2;
    TENSOR_CHECK(&TV != this, "product destination is its vector operand");
    TENSOR_CHECK(static_cast<int>(TV.size()) == TM.cols(), "vector does not fit the matrix");
    this->resize(static_cast<std::size_t>(TM.rows()));
    mygemv<T>(TM.rows(), TM.cols(), TM.get(), TM.cols(), TV.data(), this->data(), 'T');
    return *this;
  }

  // y = m^T v, the plain transpose without conjugation.
  tensorvector& transpose_multiply(const tensormatrix<T>& m, const tensorvector<T>& v) {
    TENSOR_CHECK(&v != this, "product destination is its vector operand");
    TENSOR_CHECK(static_cast<int>(v.size()) == m.rows(), "vector does not fit the matrix");
    this->resize(static_cast<std::size_t>(m.cols()));
    mygemv<T>(m.rows(), m.cols(), m.get(), m.cols(), v.data(), this->data(), 'N');
    return *this;
  }

  T& operator()(int i) { return (*this)[static_cast<std::size_t>(i)]; }
  const T& operator()(int i) const { return (*this)[static_cast<std::size_t>(i)]; }
};

#include "tensor_matrix.hpp"

#endif
