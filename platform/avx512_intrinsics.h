// <immintrin.h> for the AVX-512 variants of the stages (x86-64 only).
//
// GCC 12's AVX-512 header starts the unmasked forms from a deliberately unset
// register (_mm512_undefined_ps and the like), which the compiler then
// reports as used uninitialized wherever they are inlined; later releases quiet
// it in the header itself. The warnings are placed at the header's lines,
// so turning them off around the include keeps the including file's own code
// checked. Include this before anything else brings in <immintrin.h>. Clang
// has neither the fault nor the second warning's name.
#pragma once

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
