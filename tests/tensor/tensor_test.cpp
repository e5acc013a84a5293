#include "tensor/tensor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// The routines are column-major; throughout this file a(i, j) of an array with leading
// dimension ld is a[i + j * ld], and every expected value comes from plain loops.

namespace {

typedef std::complex<double> cplx;
const cplx I(0, 1);
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double kPad = 1234.5;  // marks elements beyond the leading rows that nothing may touch

// LAPACK reports an illegal argument through xerbla_; this binary provides its own so that
// the reports can be counted (and the library's message is not printed).
int reports = 0;
std::string reported_routine;
int reported_argument = 0;

}  // namespace

extern "C" void xerbla_(const char* name, const int* info, int len) {
  ++reports;
  reported_routine.clear();
  for (int i = 0; i < std::min(len, 6) && name[i] != ' ' && name[i] != '\0'; ++i)
    reported_routine += name[i];
  reported_argument = *info;
}

namespace {

double conj_of(double x) { return x; }
cplx conj_of(cplx x) { return std::conj(x); }

template <class T>
T random_element(std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  if constexpr (std::is_same<T, cplx>::value) {
    const double re = u(gen);
    return cplx(re, u(gen));
  } else {
    return u(gen);
  }
}

// rows x cols column-major with leading dimension ld; the rows beyond `rows` hold kPad.
template <class T>
std::vector<T> random_array(int rows, int cols, int ld, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<T> a(static_cast<std::size_t>(ld * std::max(cols, 1)), T(kPad));
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) a[i + j * ld] = random_element<T>(gen);
  return a;
}

template <class T>
bool padding_intact(const std::vector<T>& a, int rows, int cols, int ld) {
  for (int j = 0; j < cols; ++j)
    for (int i = rows; i < ld; ++i)
      if (a[i + j * ld] != T(kPad)) return false;
  return true;
}

// Largest |(Q^H Q - 1)_kl| over the n x n columns of q.
template <class T>
double unitarity_error(const std::vector<T>& q, int n, int ld) {
  double worst = 0;
  for (int k = 0; k < n; ++k)
    for (int l = 0; l < n; ++l) {
      T s = T();
      for (int i = 0; i < n; ++i) s += conj_of(q[i + k * ld]) * q[i + l * ld];
      worst = std::max(worst, std::abs(s - T(k == l ? 1.0 : 0.0)));
    }
  return worst;
}

class Wrappers : public ::testing::Test {
 protected:
  void SetUp() override { reports = 0; }
  // A wrapper that maps its arguments right never draws an illegal-argument report.
  void TearDown() override { EXPECT_EQ(reports, expected_reports); }
  int expected_reports = 0;
};

// ---- mysheev ---------------------------------------------------------------------------

struct SheevCase {
  int n;
  char uplo;
};

class Sheev : public Wrappers, public ::testing::WithParamInterface<SheevCase> {
 protected:
  // The routine's own column-major definition: the triangle named by uplo is read, the other
  // one holds garbage, and the padding rows below n must survive (lda is n + 2).
  template <class T>
  void check() {
    const SheevCase c = GetParam();
    const int n = c.n, lda = n + 2;
    std::mt19937 gen(static_cast<unsigned>(n));
    std::vector<T> h(static_cast<std::size_t>(n * n));  // the Hermitian matrix, ld n
    for (int j = 0; j < n; ++j) {
      h[j + j * n] = T(random_element<double>(gen));
      for (int i = 0; i < j; ++i) {
        h[i + j * n] = random_element<T>(gen);
        h[j + i * n] = conj_of(h[i + j * n]);
      }
    }
    std::vector<T> a(static_cast<std::size_t>(lda * n), T(kPad));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const bool referenced = c.uplo == 'U' ? i <= j : i >= j;
        a[i + j * lda] = referenced ? h[i + j * n] : T(-77.0);
      }
    std::vector<double> w(static_cast<std::size_t>(n));
    int info = 99;
    EXPECT_EQ(mysheev<T>('V', c.uplo, n, a.data(), lda, w.data(), &info), 0);
    EXPECT_EQ(info, 0);
    EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));
    EXPECT_TRUE(padding_intact(a, n, n, lda));
    EXPECT_LT(unitarity_error(a, n, lda), 1e-13 * n);
    double hnorm = 0;
    for (const T& x : h) hnorm += std::norm(x);
    hnorm = std::sqrt(hnorm);
    for (int k = 0; k < n; ++k) {
      double r2 = 0;
      for (int i = 0; i < n; ++i) {
        T s = T();
        for (int j = 0; j < n; ++j) s += h[i + j * n] * a[j + k * lda];
        r2 += std::norm(s - w[k] * a[i + k * lda]);
      }
      EXPECT_LT(std::sqrt(r2), 1e-13 * n * std::max(hnorm, 1.0)) << "column " << k;
    }
  }
};

TEST_P(Sheev, ComplexElements) { check<cplx>(); }
TEST_P(Sheev, RealElements) { check<double>(); }

// OpenBLAS's zgemv kernels, called by the tridiagonal reduction on rows of the matrix, read
// past its last column. A matrix that ends where its mapping ends (here: at a page that
// cannot be read) must still be solved, to the same bits as one with room after it; with a
// leading dimension above the order, the matrix ends at its last element, a(n - 1, n - 1).
TEST(SheevAtAPageEnd, ComplexMatrixFollowedByAnUnreadablePage) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (int n : {40, 64, 100})
    for (int lda : {n, n + 3}) {
      const std::size_t elements = static_cast<std::size_t>(lda) * (n - 1) + n;
      const std::size_t bytes = sizeof(cplx) * elements;
      const std::size_t mapped = (bytes + page - 1) / page * page + page;
      void* region =
          mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(region, MAP_FAILED);
      char* base = static_cast<char*>(region);
      ASSERT_EQ(mprotect(base + mapped - page, page, PROT_NONE), 0);
      cplx* a = reinterpret_cast<cplx*>(base + mapped - page - bytes);
      std::fill(a, a + elements, cplx(kPad));
      std::mt19937 gen(static_cast<unsigned>(n));
      for (int j = 0; j < n; ++j) {
        a[j + j * lda] = cplx(random_element<double>(gen));
        for (int i = 0; i < j; ++i) {
          a[i + j * lda] = random_element<cplx>(gen);
          a[j + i * lda] = std::conj(a[i + j * lda]);
        }
      }
      std::vector<cplx> roomy(a, a + elements);
      roomy.resize(static_cast<std::size_t>(lda) * n, cplx(kPad));
      std::vector<double> w(static_cast<std::size_t>(n)), w_roomy(static_cast<std::size_t>(n));
      int info = 99, info_roomy = 99;
      const std::string where = "n = " + std::to_string(n) + ", lda = " + std::to_string(lda);
      EXPECT_EQ(mysheev<cplx>('V', 'U', n, a, lda, w.data(), &info), 0) << where;
      EXPECT_EQ(mysheev<cplx>('V', 'U', n, roomy.data(), lda, w_roomy.data(), &info_roomy), 0);
      EXPECT_EQ(info, 0);
      EXPECT_EQ(w, w_roomy) << where;
      EXPECT_TRUE(std::equal(a, a + elements, roomy.begin())) << where;
      munmap(region, mapped);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Sheev,
                         ::testing::Values(SheevCase{1, 'U'}, SheevCase{2, 'U'}, SheevCase{2, 'L'},
                                           SheevCase{7, 'U'}, SheevCase{7, 'L'},
                                           SheevCase{40, 'U'}),
                         [](const ::testing::TestParamInfo<SheevCase>& p) {
                           return std::to_string(p.param.n) + p.param.uplo;
                         });

// ---- workspace query failing --------------------------------------------------------------

struct FailingCall {
  const char* name;
  const char* routine;
  int argument;  // the illegal one, as LAPACK counts
  std::function<int(int*)> call;
};

std::vector<FailingCall> failing_calls() {
  static cplx ca[16], cu[16], cv[16], cw[4];
  static double da[16], du[16], dv[16], dw[4];
  return {
      {"mysheev complex", "ZHEEV", 1,
       [](int* info) { return mysheev<cplx>('X', 'U', 2, ca, 2, dw, info); }},
      {"mysheev real", "DSYEV", 2,
       [](int* info) { return mysheev<double>('V', 'X', 2, da, 2, dw, info); }},
      {"mysheev lda", "ZHEEV", 5,
       [](int* info) { return mysheev<cplx>('V', 'U', 3, ca, 2, dw, info); }},
      {"mygeev complex", "ZGEEV", 1,
       [](int* info) { return mygeev<cplx>('X', 'V', 2, ca, cw, cu, cv, info); }},
      {"mygesdd complex", "ZGESDD", 1,
       [](int* info) { return mygesdd<cplx>('X', 'A', 2, 2, ca, 2, dw, cu, 2, cv, 2, info); }},
      {"mygesdd real lda", "DGESDD", 5,
       [](int* info) { return mygesdd<double>('A', 'A', 3, 2, da, 2, dw, du, 3, dv, 2, info); }},
      {"mygesvd complex", "ZGESVD", 1,
       [](int* info) { return mygesvd<cplx>('X', 'A', 2, 2, ca, 2, dw, cu, 2, cv, 2, info); }},
      {"mygesvd real ldu", "DGESVD", 9,
       [](int* info) { return mygesvd<double>('A', 'A', 3, 2, da, 3, dw, du, 2, dv, 2, info); }},
      {"mygeqrf lda, kept workspace", "ZGEQRF", 4,
       [](int* info) {
         std::vector<cplx> work;
         return mygeqrf(3, 2, ca, 2, cw, work, info);
       }},
  };
}

}  // namespace

// A failing size query is reported once: the wrapper stops there and returns the status.
TEST_F(Wrappers, FailingQueryStopsAndReturnsTheStatus) {
  for (const FailingCall& f : failing_calls()) {
    SCOPED_TRACE(f.name);
    reports = 0;
    int info = 99;
    EXPECT_EQ(f.call(&info), -f.argument);
    EXPECT_EQ(info, -f.argument);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reported_routine, f.routine);
    EXPECT_EQ(reported_argument, f.argument);
  }
  reports = 0;
}

// ---- mygeev -------------------------------------------------------------------------------

TEST_F(Wrappers, GeevComplexLeftAndRightEigenvectors) {
  for (int n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    const std::vector<cplx> a0 = random_array<cplx>(n, n, n, 31u + static_cast<unsigned>(n));
    std::vector<cplx> a(a0), w(n), vl(n * n), vr(n * n);
    int info = 99;
    EXPECT_EQ(mygeev<cplx>('V', 'V', n, a.data(), w.data(), vl.data(), vr.data(), &info), 0);
    EXPECT_EQ(info, 0);
    cplx trace = 0, sum = 0;
    for (int k = 0; k < n; ++k) {
      trace += a0[k + k * n];
      sum += w[k];
      double right = 0, left = 0, nr = 0, nl = 0;
      for (int i = 0; i < n; ++i) {
        cplx ar = 0, la = 0;  // (A vr_k)_i and (vl_k^H A)_i
        for (int j = 0; j < n; ++j) {
          ar += a0[i + j * n] * vr[j + k * n];
          la += std::conj(vl[j + k * n]) * a0[j + i * n];
        }
        right += std::norm(ar - w[k] * vr[i + k * n]);
        left += std::norm(la - w[k] * std::conj(vl[i + k * n]));
        nr += std::norm(vr[i + k * n]);
        nl += std::norm(vl[i + k * n]);
      }
      EXPECT_LT(std::sqrt(right), 1e-13);
      EXPECT_LT(std::sqrt(left), 1e-13);
      EXPECT_NEAR(nr, 1.0, 1e-13);
      EXPECT_NEAR(nl, 1.0, 1e-13);
    }
    EXPECT_NEAR(std::abs(trace - sum), 0.0, 1e-13);
  }
}

// JOBL and JOBR each govern their own side: the side not asked for is left as it was.
TEST_F(Wrappers, GeevComputesOnlyTheRequestedSide) {
  const int n = 3;
  const std::vector<cplx> a0 = random_array<cplx>(n, n, n, 8u);
  for (const bool left : {true, false}) {
    SCOPED_TRACE(left ? "left only" : "right only");
    std::vector<cplx> a(a0), w(n), vl(n * n, kPad), vr(n * n, kPad);
    int info = 99;
    mygeev<cplx>(left ? 'V' : 'N', left ? 'N' : 'V', n, a.data(), w.data(), vl.data(), vr.data(),
                 &info);
    EXPECT_EQ(info, 0);
    const std::vector<cplx>& untouched = left ? vr : vl;
    const std::vector<cplx>& computed = left ? vl : vr;
    EXPECT_EQ(untouched, std::vector<cplx>(n * n, kPad));
    EXPECT_NE(computed, std::vector<cplx>(n * n, kPad));
  }
}

TEST_F(Wrappers, GeevRealFormTouchesNothing) {
  double a[4] = {1, 2, 3, 4}, vl[4] = {5, 6, 7, 8}, vr[4] = {9, 10, 11, 12};
  cplx w[2] = {cplx(-1, -2), cplx(-3, -4)};
  int info = 99;
  EXPECT_EQ(mygeev<double>('V', 'V', 2, a, w, vl, vr, &info), 0);
  EXPECT_EQ(info, 99);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a[i], i + 1);
    EXPECT_EQ(vl[i], i + 5);
    EXPECT_EQ(vr[i], i + 9);
  }
  EXPECT_EQ(w[0], cplx(-1, -2));
  EXPECT_EQ(w[1], cplx(-3, -4));
}

// ---- mygesvd and mygesdd ------------------------------------------------------------------

namespace {

template <class T>
using SvdWrapper = int (*)(char, char, int, int, const T*, int, const double*, const T*, int,
                           const T*, int, int*);

struct SvdShape {
  int m, n;
};

class Svd : public Wrappers, public ::testing::WithParamInterface<SvdShape> {
 protected:
  // A = U diag(S) V^H with unitary U and V^H, S descending and non-negative; every leading
  // dimension exceeds its row count so that a swapped or dropped one shows.
  template <class T>
  void check(SvdWrapper<T> svd, char jobu, char jobvt) {
    const int m = GetParam().m, n = GetParam().n, k = std::min(m, n);
    const int lda = m + 1, ldu = m + 2, ldv = n + 1;
    const std::vector<T> a0 = random_array<T>(m, n, lda, 100u * m + n);
    std::vector<T> a(a0), u(ldu * m, T(kPad)), vt(ldv * n, T(kPad));
    std::vector<double> s(k, -1.0);
    int info = 99;
    EXPECT_EQ(svd(jobu, jobvt, m, n, a.data(), lda, s.data(), u.data(), ldu, vt.data(), ldv,
                  &info),
              0);
    EXPECT_EQ(info, 0);
    EXPECT_TRUE(std::is_sorted(s.rbegin(), s.rend()));
    EXPECT_GE(s.back(), 0.0);
    EXPECT_TRUE(padding_intact(u, m, m, ldu));
    EXPECT_TRUE(padding_intact(vt, n, n, ldv));
    EXPECT_LT(unitarity_error(u, m, ldu), 1e-13 * (m + n));
    EXPECT_LT(unitarity_error(vt, n, ldv), 1e-13 * (m + n));
    double worst = 0;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        T x = T();
        for (int l = 0; l < k; ++l) x += u[i + l * ldu] * s[l] * vt[l + j * ldv];
        worst = std::max(worst, std::abs(x - a0[i + j * lda]));
      }
    EXPECT_LT(worst, 1e-13 * (m + n));

    // Values only: the same singular values.
    std::vector<T> b(a0);
    std::vector<double> s_only(k, -1.0);
    svd('N', 'N', m, n, b.data(), lda, s_only.data(), u.data(), ldu, vt.data(), ldv, &info);
    EXPECT_EQ(info, 0);
    for (int l = 0; l < k; ++l) EXPECT_NEAR(s_only[l], s[l], 1e-13 * (m + n));
  }
};

}  // namespace

TEST_P(Svd, GesvdComplex) { check<cplx>(&mygesvd<cplx>, 'A', 'A'); }
TEST_P(Svd, GesvdReal) { check<double>(&mygesvd<double>, 'A', 'A'); }
// JOBU is the routine's one job code: 'A' computes both U and V^H whatever JOBVT says.
TEST_P(Svd, GesddComplex) { check<cplx>(&mygesdd<cplx>, 'A', 'N'); }
TEST_P(Svd, GesddReal) { check<double>(&mygesdd<double>, 'A', 'N'); }

INSTANTIATE_TEST_SUITE_P(Shapes, Svd,
                         ::testing::Values(SvdShape{1, 1}, SvdShape{3, 2}, SvdShape{2, 3},
                                           SvdShape{5, 5}, SvdShape{12, 7}, SvdShape{7, 12}),
                         [](const ::testing::TestParamInfo<SvdShape>& p) {
                           return std::to_string(p.param.m) + "x" + std::to_string(p.param.n);
                         });

// ---- mygemm and mmul ----------------------------------------------------------------------

namespace {

template <class T>
T op_element(const std::vector<T>& a, int ld, char op, int i, int j) {
  if (op == 'N') return a[i + j * ld];
  const T x = a[j + i * ld];
  return op == 'C' ? conj_of(x) : x;
}

// C (M x N) = op1(A) op2(B) with K inner; C starts as NaN, which a zero factor must not keep.
template <class T>
void check_gemm(char op1, char op2) {
  SCOPED_TRACE(std::string(1, op1) + op2);
  const int m = 2, n = 3, k = 4;
  const int arows = op1 == 'N' ? m : k, acols = op1 == 'N' ? k : m;
  const int brows = op2 == 'N' ? k : n, bcols = op2 == 'N' ? n : k;
  const int lda = arows + 1, ldb = brows + 2, ldc = m + 1;
  const std::vector<T> a = random_array<T>(arows, acols, lda, 1u);
  const std::vector<T> b = random_array<T>(brows, bcols, ldb, 2u);
  std::vector<T> c(ldc * n, T(kPad));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) c[i + j * ldc] = T(NaN);
  mygemm<T>(op1, op2, m, n, k, a.data(), lda, b.data(), ldb, c.data(), ldc);
  EXPECT_TRUE(padding_intact(c, m, n, ldc));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      T s = T();
      for (int l = 0; l < k; ++l) s += op_element(a, lda, op1, i, l) * op_element(b, ldb, op2, l, j);
      EXPECT_NEAR(std::abs(c[i + j * ldc] - s), 0.0, 1e-14) << i << "," << j;
    }
}

}  // namespace

TEST_F(Wrappers, GemmEveryTransposition) {
  for (char op1 : {'N', 'T', 'C'})
    for (char op2 : {'N', 'T', 'C'}) check_gemm<cplx>(op1, op2);
  for (char op1 : {'N', 'T'})
    for (char op2 : {'N', 'T'}) check_gemm<double>(op1, op2);
}

TEST_F(Wrappers, MmulIsTheRowMajorProduct) {
  const double a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  double c[4] = {NaN, NaN, NaN, NaN};
  mmul<double>(2, 2, 2, a, b, c);
  EXPECT_EQ(std::vector<double>(c, c + 4), std::vector<double>({19, 22, 43, 50}));

  const cplx ca[4] = {1.0, 2.0, 3.0, 4.0}, cb[4] = {5.0, 6.0, 7.0, 8.0};
  cplx cc[4];
  mmul<cplx>(2, 2, 2, ca, cb, cc);
  EXPECT_EQ(std::vector<cplx>(cc, cc + 4), std::vector<cplx>({19.0, 22.0, 43.0, 50.0}));

  struct Dims {
    int l, m, n;
  };
  for (const Dims d : {Dims{1, 1, 1}, Dims{2, 3, 4}, Dims{4, 1, 3}, Dims{3, 5, 1}}) {
    SCOPED_TRACE(std::to_string(d.l) + "x" + std::to_string(d.m) + "x" + std::to_string(d.n));
    // Row-major a (l x m) is the column-major m x l array with leading dimension m.
    const std::vector<cplx> ra = random_array<cplx>(d.m, d.l, d.m, 5u);
    const std::vector<cplx> rb = random_array<cplx>(d.n, d.m, d.n, 6u);
    std::vector<cplx> rc(d.l * d.n, cplx(NaN, NaN));
    mmul<cplx>(d.l, d.m, d.n, ra.data(), rb.data(), rc.data());
    for (int i = 0; i < d.l; ++i)
      for (int j = 0; j < d.n; ++j) {
        cplx s = 0;
        for (int q = 0; q < d.m; ++q) s += ra[i * d.m + q] * rb[q * d.n + j];
        EXPECT_NEAR(std::abs(rc[i * d.n + j] - s), 0.0, 1e-14);
      }
  }
}

// ---- mygemv -------------------------------------------------------------------------------

TEST_F(Wrappers, GemvSmallExample) {
  const double a[4] = {1, 2, 3, 4}, x[2] = {1, 1};
  double y[2] = {NaN, NaN};
  mygemv<double>(2, 2, a, 2, x, y, 'T');
  EXPECT_EQ(y[0], 3);
  EXPECT_EQ(y[1], 7);
  mygemv<double>(2, 2, a, 2, x, y, 'N');
  EXPECT_EQ(y[0], 4);
  EXPECT_EQ(y[1], 6);
}

// A is a row-major M x N matrix whose rows lie lda apart; the gap holds NaN, which any read
// of it would spread into y.
TEST_F(Wrappers, GemvRowMajorViews) {
  const int m = 3, n = 2, lda = 4;
  std::mt19937 gen(9u);
  std::vector<cplx> a(m * lda, cplx(NaN, NaN));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) a[i * lda + j] = random_element<cplx>(gen);
  auto at = [&](int i, int j) { return a[i * lda + j]; };
  std::vector<cplx> xn(n), xm(m);
  for (cplx& v : xn) v = random_element<cplx>(gen);
  for (cplx& v : xm) v = random_element<cplx>(gen);

  struct View {
    char op;
    int out;
    std::function<cplx(int, int)> elem;  // element (row of y, component of x)
    const std::vector<cplx>* x;
  };
  const View views[] = {
      {'T', m, [&](int i, int j) { return at(i, j); }, &xn},             // y = A x
      {'N', n, [&](int i, int j) { return at(j, i); }, &xm},             // y = A^T x
      {'C', m, [&](int i, int j) { return std::conj(at(i, j)); }, &xn},  // y = conj(A) x
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.op);
    std::vector<cplx> y(v.out, cplx(NaN, NaN));
    mygemv<cplx>(m, n, a.data(), lda, v.x->data(), y.data(), v.op);
    for (int i = 0; i < v.out; ++i) {
      cplx s = 0;
      for (std::size_t j = 0; j < v.x->size(); ++j) s += v.elem(i, static_cast<int>(j)) * (*v.x)[j];
      EXPECT_NEAR(std::abs(y[i] - s), 0.0, 1e-15) << i;
    }
  }

  // The real form, same layout.
  std::vector<double> ra(m * lda, NaN);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) ra[i * lda + j] = i - 2.0 * j;
  const double rx[2] = {1, 10};
  double ry[3] = {NaN, NaN, NaN};
  mygemv<double>(m, n, ra.data(), lda, rx, ry, 'T');
  for (int i = 0; i < m; ++i) EXPECT_EQ(ry[i], 11.0 * i - 20.0);  // i + 10 (i - 2)
}

// ---- mydot and myrand ---------------------------------------------------------------------

TEST_F(Wrappers, DotConjugatesTheFirstVector) {
  const cplx i1[1] = {I};
  EXPECT_EQ(mydot<cplx>(1, i1, i1), cplx(1, 0));
  const cplx v1[2] = {cplx(1, 2), 3.0}, v2[2] = {2.0, I};
  EXPECT_EQ(mydot<cplx>(2, v1, v2), cplx(2, -1));
  EXPECT_EQ(mydot<cplx>(0, v1, v2), cplx(0, 0));
  const double r1[3] = {1, 2, 3}, r2[3] = {4, 5, -6};
  EXPECT_EQ(mydot<double>(3, r1, r2), -4.0);
}

TEST_F(Wrappers, RandDrawsFromDrand48ImaginaryFirst) {
  srand48(2024);
  const double d1 = drand48(), d2 = drand48(), d3 = drand48();
  srand48(2024);
  EXPECT_EQ(myrand<cplx>(), cplx(d2, d1));
  EXPECT_EQ(myrand<double>(), d3);
  for (int k = 0; k < 1000; ++k) {
    const cplx z = myrand<cplx>();
    EXPECT_TRUE(z.real() >= 0 && z.real() < 1 && z.imag() >= 0 && z.imag() < 1);
  }
}

// ---- mygeqrf ------------------------------------------------------------------------------

namespace {

// Q R from what mygeqrf leaves (R on and above the diagonal, below it the Householder vectors
// v with v_j = 1 at j, Q = H_1 ... H_k, H_j = I - tau_j v v^H), by plain loops.
std::vector<cplx> product_qr(int m, int n, const std::vector<cplx>& a, const std::vector<cplx>& tau) {
  const int k = std::min(m, n);
  std::vector<cplx> qr(static_cast<std::size_t>(m) * n, cplx(0.0, 0.0));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= std::min(j, m - 1); ++i) qr[i + j * m] = a[i + j * m];
  for (int h = k - 1; h >= 0; --h) {  // H_h applied to the columns of R, last first
    std::vector<cplx> v(static_cast<std::size_t>(m), cplx(0.0, 0.0));
    v[h] = 1.0;
    for (int i = h + 1; i < m; ++i) v[i] = a[i + h * m];
    for (int j = 0; j < n; ++j) {
      cplx dot(0.0, 0.0);
      for (int i = 0; i < m; ++i) dot += std::conj(v[i]) * qr[i + j * m];
      for (int i = 0; i < m; ++i) qr[i + j * m] -= tau[h] * v[i] * dot;
    }
  }
  return qr;
}

}  // namespace

// One workspace kept over factorisations of growing and shrinking shapes, tall and wide, as
// the sweep keeps it from one time to the next: each result is A = Q R and the same bit for
// bit as with a workspace of its own.
TEST_F(Wrappers, GeqrfWithAKeptWorkspace) {
  struct Shape {
    int m, n;
  };
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  std::vector<cplx> kept;
  for (const Shape shape : {Shape{64, 16}, Shape{5, 3}, Shape{1, 1}, Shape{3, 5}, Shape{40, 32}, Shape{64, 16}}) {
    SCOPED_TRACE(std::to_string(shape.m) + " x " + std::to_string(shape.n));
    const std::size_t size = static_cast<std::size_t>(shape.m) * shape.n;
    std::vector<cplx> a(size);
    for (cplx& z : a) z = cplx(normal(rng), normal(rng));
    std::vector<cplx> factored = a, alone = a;
    const int k = std::min(shape.m, shape.n);
    std::vector<cplx> tau(k), tau_alone(k);
    int info = 99;
    EXPECT_EQ(mygeqrf(shape.m, shape.n, factored.data(), shape.m, tau.data(), kept, &info), 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(mygeqrf(shape.m, shape.n, alone.data(), shape.m, tau_alone.data(), &info), 0);
    EXPECT_EQ(factored, alone);
    EXPECT_EQ(tau, tau_alone);
    const std::vector<cplx> qr = product_qr(shape.m, shape.n, factored, tau);
    for (std::size_t e = 0; e < size; ++e) EXPECT_NEAR(std::abs(qr[e] - a[e]), 0.0, 1e-13) << e;
  }
}
