#ifndef QUENCH_FAST_VECTOR_CLONES_HPP
#define QUENCH_FAST_VECTOR_CLONES_HPP

// The small dense kernels of the sweep vectorise well; where the compiler can, it also builds
// an AVX2/FMA version of each, chosen at load time, since the default target has neither.
// QUENCH_BASELINE_ONLY builds the default version alone, so that tests on a machine with AVX2
// also run the code other machines get. Helpers meant to run at the wider width are inlined
// into a cloned function (QUENCH_INLINE).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(QUENCH_BASELINE_ONLY)
#define QUENCH_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QUENCH_VECTOR_CLONES
#endif

#define QUENCH_INLINE __attribute__((always_inline)) inline

#endif
