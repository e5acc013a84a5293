/*
 * Defers matrix arithmetic: an operator computes nothing but returns a node whose type records the
 * operation and the operand types. The container that consumes the node can therefore choose its
 * loop at compile time. Elementwise nodes offer elwiseop, which applies the rule to one pair of
 * elements, while product nodes expose just their operands. Constants travel in a node of their
 * own that holds the value by copy.
 */
#ifndef QUENCH_TENSOR_TENSOR_ET_HPP
#define QUENCH_TENSOR_TENSOR_ET_HPP

// Expression nodes: an operator returns a node holding references to its operands, and the
// work happens when the node is assigned to a container, in one pass into the destination.
// A node must be consumed in the statement that builds it.

#include <cmath>
#include <complex>
#include <stdexcept>

// Test builds define QUENCH_TENSOR_CHECKS to validate operands; the release build checks nothing.
#ifdef QUENCH_TENSOR_CHECKS
#define TENSOR_CHECK(cond, what) \
  do {                           \
    if (!(cond)) throw std::logic_error(what); \
  } while (0)
#else
// Discards both arguments unevaluated, so a condition must not have side effects the program
// needs. The loop form makes the macro one statement, usable in an unbraced if/else.
#define TENSOR_CHECK(cond, what) \
  do {                           \
  } while (0)
#endif

// Declarations are enough here, because the nodes bind references and never look inside a
// container.
template <class T>
class tensormatrix;
template <class T>
class tensorvector;

class TETAbstractEntity {};
class TETAssignable {};
class TETOp {};

// MULTIPLY is the element-by-element product, TMULTIPLY the algebraic one that operator* builds.
enum TETOperator {
  ADD = 0,
  SUBSTRACT = 1,
  DIVIDE = 2,
  MULTIPLY = 3,
  REAL = 4,
  CONJ = 5,
  IMAG = 6,
  SQRT = 7,
  TMULTIPLY = 8
};

namespace tet_detail {
// Declared but not defined, so an operation without a specialisation, such as TMULTIPLY, fails to
// compile when its rule is used.
template <TETOperator op>
struct elementwise;
template <>
struct elementwise<ADD> {
  template <class T>
  static T apply(T a, T b) { return a + b; }
};
template <>
struct elementwise<SUBSTRACT> {
  template <class T>
  static T apply(T a, T b) { return a - b; }
};
template <>
struct elementwise<DIVIDE> {
  template <class T>
  static T apply(T a, T b) { return a / b; }
};
template <>
struct elementwise<MULTIPLY> {
  template <class T>
  static T apply(T a, T b) { return a * b; }
};

inline double real_part(double a) { return a; }
inline double real_part(std::complex<double> a) { return a.real(); }
inline double imag_part(double) { return 0.0; }
inline double imag_part(std::complex<double> a) { return a.imag(); }
// std::conj of a double returns a complex number, which would not convert back to a real element;
// this overload keeps the type.
inline double conj_of(double a) { return a; }
inline std::complex<double> conj_of(std::complex<double> a) { return std::conj(a); }

// The unary rules act on the first operand only.
template <>
struct elementwise<REAL> {
  // The result stays in the element type: 3 + 4i becomes 3 + 0i.
  template <class T>
  static T apply(T a, T) { return T(real_part(a)); }
};
template <>
struct elementwise<IMAG> {
  template <class T>
  static T apply(T a, T) { return T(imag_part(a)); }
};
template <>
struct elementwise<CONJ> {
  template <class T>
  static T apply(T a, T) { return conj_of(a); }
};
template <>
struct elementwise<SQRT> {
  // The element type decides the outcome for negative input: -4.0 gives NaN as a double, but 2i as
  // a complex number.
  template <class T>
  static T apply(T a, T) { return std::sqrt(a); }
};
}  // namespace tet_detail

template <class A, class B, TETOperator op>
class TETBinaryOperatorAssignable : public TETAssignable {
 public:
  TETBinaryOperatorAssignable(const A& _I1, const B& _I2) : I1(_I1), I2(_I2) {}

  template <class T>
  T elwiseop(T a, T b) const {
    // Both elements share the type T, so a rule never mixes real and complex values.
    return tet_detail::elementwise<op>::apply(a, b);
  }

  // Public so that the consuming container can reach the operands; the reference members also make
  // a node non-assignable.
  const A& I1;
  const B& I2;
};

// The algebraic product carries no element rule.
template <class A, class B>
class TETBinaryOperatorAssignable<A, B, TMULTIPLY> : public TETAssignable {
 public:
  TETBinaryOperatorAssignable(const A& _I1, const B& _I2) : I1(_I1), I2(_I2) {}

  // The order is significant: I1 is the left factor.
  const A& I1;
  const B& I2;
};

template <class T>
class TETNO_Const : public TETOp {
 public:
  explicit TETNO_Const(T _val) : val(_val) {}
  T op() const { return val; }

 private:
  T val;
};

template <class T, class Op>
class TETNoOperatorAssignable : public TETAssignable {
 public:
  explicit TETNoOperatorAssignable(Op _rCop) : rCop(_rCop) {}
  T op() const { return rCop.op(); }

 private:
  // Held by value, since constmatrix passes a temporary that a reference would outlive.
  Op rCop;
};

// Both operands must have the same element type; a real and a complex matrix match no overload
// here.
template <class T>
TETBinaryOperatorAssignable<tensormatrix<T>, tensormatrix<T>, SUBSTRACT> operator-(
    const tensormatrix<T>& I1, const tensormatrix<T>& I2) {
  return TETBinaryOperatorAssignable<tensormatrix<T>, tensormatrix<T>, SUBSTRACT>(I1, I2);
}

template <class T>
TETBinaryOperatorAssignable<tensormatrix<T>, tensormatrix<T>, ADD> operator+(
    const tensormatrix<T>& I1, const tensormatrix<T>& I2) {
  return TETBinaryOperatorAssignable<tensormatrix<T>, tensormatrix<T>, ADD>(I1, I2);
}

// The vector is taken by non-const reference, so a temporary or const vector does not bind here,
// although the node only reads it.
template <class T>
TETBinaryOperatorAssignable<tensormatrix<T>, tensorvector<T>, TMULTIPLY> operator*(
    const tensormatrix<T>& I1, tensorvector<T>& I2) {
  return TETBinaryOperatorAssignable<tensormatrix<T>, tensorvector<T>, TMULTIPLY>(I1, I2);
}

template <class T>
TETBinaryOperatorAssignable<tensormatrix<T>, tensormatrix<T>, TMULTIPLY> operator*(
    const tensormatrix<T>& I1, const tensormatrix<T>& I2) {
  return TETBinaryOperatorAssignable<tensormatrix<T>, tensormatrix<T>, TMULTIPLY>(I1, I2);
}

// T is deduced from the argument: constmatrix(1) makes an int node and constmatrix(1.0) a double
// one.
template <class T>
TETNoOperatorAssignable<T, TETNO_Const<T>> constmatrix(T val) {
  return TETNoOperatorAssignable<T, TETNO_Const<T>>(TETNO_Const<T>(val));
}

#endif
