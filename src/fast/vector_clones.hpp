#ifndef QUENCH_FAST_VECTOR_CLONES_HPP
#define QUENCH_FAST_VECTOR_CLONES_HPP

// The small dense kernels of the sweep vectorise well; where the compiler can, it also builds
// an AVX2/FMA version of each, chosen at load time, since the default target has neither.
// (An AVX-512 version as well was faster on one machine by 2 to 5 % and slower on another by
// 10 to 24 %: the kernels' vectors are of four doubles, and its gain is in the loops the
// compiler vectorises itself.)
// QUENCH_BASELINE_ONLY builds the default version alone, so that tests on a machine with AVX2
// also run the code other machines get. Helpers meant to run at the wider width are inlined
// into a cloned function (QUENCH_INLINE).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(QUENCH_BASELINE_ONLY)
#define QUENCH_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QUENCH_VECTOR_CLONES
#endif

#define QUENCH_INLINE __attribute__((always_inline)) inline

// Kernels whose vectors can run down a column without another layout (the one-by-one
// reduction, the low-rank route's projections) also have versions written for eight doubles:
// where the processor has AVX-512 they take those, 1.23 and 1.6 times faster on a Zen 5 core.
// Unlike the clones above, which build the four-double code for a wider target (the trial
// in parentheses), these hold eight doubles per vector; they were measured on Zen 5 alone.
// The choice is made at run time (wide_vectors); the default-only and four-wide test builds
// leave the wide versions out (QUENCH_BASELINE_ONLY, QUENCH_FOUR_WIDE_ONLY) so that their
// kernels run on any machine.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(QUENCH_BASELINE_ONLY) && !defined(QUENCH_FOUR_WIDE_ONLY)
#define QUENCH_WIDE_VECTORS 1
#define QUENCH_WIDE_TARGET __attribute__((target("arch=x86-64-v4")))
#endif

namespace fast {

// Four doubles operated on as one: the same number of four small problems taken side by side
// (four times, four matrices), so that every loop over one problem's elements is a loop of
// whole vectors whatever its length, and each problem's sums run in its own order. The
// helpers are always inlined, so a vector never passes through a call: a unit that uses
// them silences the compiler's note on the calling convention of vectors wider than the
// default target's registers (QUENCH_VECTORS_BEGIN ... QUENCH_VECTORS_END).
typedef double Vec __attribute__((vector_size(4 * sizeof(double))));
constexpr int vec_lanes = 4;

#ifdef QUENCH_WIDE_VECTORS
typedef double WideVec __attribute__((vector_size(8 * sizeof(double))));
// Whether this processor runs the eight-wide kernels: asked once.
inline bool wide_vectors() {
  static const bool supported = __builtin_cpu_supports("x86-64-v4");
  return supported;
}
#endif

#define QUENCH_VECTORS_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpsabi\"")
#define QUENCH_VECTORS_END _Pragma("GCC diagnostic pop")

QUENCH_VECTORS_BEGIN
QUENCH_INLINE Vec load(const double* p) {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
QUENCH_INLINE void store(double* p, const Vec& v) { __builtin_memcpy(p, &v, sizeof v); }
#ifdef QUENCH_WIDE_VECTORS
QUENCH_INLINE WideVec load_wide(const double* p) {
  WideVec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
#endif
QUENCH_VECTORS_END

}  // namespace fast

#endif
