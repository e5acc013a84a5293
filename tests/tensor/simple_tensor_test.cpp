#include "tensor/simple_tensor.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace {

typedef std::complex<double> cplx;

ctarray<int, 3> shape3(int a, int b, int c) { return (start<int>(), a, b, c); }

// Exposes the element array so that ownership (fresh, copied, swapped) can be seen.
template <class T, std::size_t N>
struct probe : simple_tensor<T, N> {
  using simple_tensor<T, N>::simple_tensor;
  const T* array() const { return this->raw(); }
};

}  // namespace

TEST(SimpleTensor, DefaultHasZeroShapeAndNoArray) {
  const probe<cplx, 2> t;
  EXPECT_EQ(t.shape()[0], 0);
  EXPECT_EQ(t.shape()[1], 0);
  EXPECT_EQ(t.strides()[0], 0);
  EXPECT_EQ(t.strides()[1], 0);
  EXPECT_EQ(t.size(), 0);
  EXPECT_EQ(t.array(), nullptr);
}

// The last index runs fastest, whatever the rank: checked against the nested-loop order.
TEST(SimpleTensor, RankThreeIsLastIndexFastest) {
  simple_tensor<int, 3> t(shape3(2, 3, 4));
  EXPECT_EQ(t.strides()[0], 12);
  EXPECT_EQ(t.strides()[1], 4);
  EXPECT_EQ(t.strides()[2], 1);
  ASSERT_EQ(t.size(), 24);
  int flat = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(t[shape3(i, j, k)], 0);
        t[shape3(i, j, k)] = flat;
        EXPECT_EQ(t[flat], flat);
        ++flat;
      }
}

TEST(SimpleTensor, NonPositiveExtentsHoldNoArray) {
  for (int extent : {0, -3}) {
    const probe<cplx, 2> t((start<int>(), extent, 4));
    EXPECT_EQ(t.array(), nullptr) << extent;
    EXPECT_EQ(t.strides()[0], 4);
  }
}

TEST(SimpleTensor, CopyIsDeep) {
  probe<cplx, 2> src((start<int>(), 2, 2));
  for (int i = 0; i < 4; ++i) src[i] = cplx(i, -i);
  probe<cplx, 2> cpy(src);
  EXPECT_NE(cpy.array(), src.array());
  EXPECT_EQ(cpy.strides()[0], 2);
  cpy[3] = cplx(42, 0);
  EXPECT_EQ(src[3], cplx(3, -3));
  EXPECT_EQ(cpy[2], cplx(2, -2));
}

// A fresh zeroed array even for the same shape; it is allocated while the old one still
// lives, so its address differs.
TEST(SimpleTensor, ResizeAlwaysGivesFreshZeros) {
  probe<cplx, 2> t((start<int>(), 2, 3));
  for (int i = 0; i < t.size(); ++i) t[i] = cplx(1, 1);
  const cplx* before = t.array();
  t.resize((start<int>(), 2, 3));
  EXPECT_NE(t.array(), before);
  for (int i = 0; i < t.size(); ++i) EXPECT_EQ(t[i], cplx(0, 0));
  t.resize((start<int>(), 3, 5));
  EXPECT_EQ(t.strides()[0], 5);
  EXPECT_EQ(t.size(), 15);
  t.resize((start<int>(), 0, 5));
  EXPECT_EQ(t.array(), nullptr);
}

TEST(SimpleTensor, SwapExchangesArraysWithoutCopying) {
  probe<cplx, 2> a((start<int>(), 2, 3));
  probe<cplx, 2> b((start<int>(), 4, 1));
  a[5] = cplx(0, 5);
  const cplx* pa = a.array();
  const cplx* pb = b.array();
  // Through the base: for the derived probe, std::swap would be the closer match.
  typedef simple_tensor<cplx, 2> base;
  swap(static_cast<base&>(a), static_cast<base&>(b));
  EXPECT_EQ(a.array(), pb);
  EXPECT_EQ(b.array(), pa);
  EXPECT_EQ(a.shape()[0], 4);
  EXPECT_EQ(a.strides()[0], 1);
  EXPECT_EQ(b.strides()[0], 3);
  EXPECT_EQ(b[5], cplx(0, 5));
}

TEST(SimpleTensor, ScalarFillAndScaling) {
  simple_tensor<cplx, 2> t((start<int>(), 2, 2));
  t = cplx(2, 0);
  t *= cplx(0, 1);
  t /= cplx(2, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t[i], cplx(0, 1));
  simple_tensor<cplx, 2> none;
  none = cplx(1, 0);  // no array: nothing to fill
  EXPECT_EQ(none.size(), 0);
}
