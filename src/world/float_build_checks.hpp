// Compile-time guards of the float environment that generated terrain and
// trees depend on. Heights, materials and tree fields must come out bit for
// bit the same in every build and on every launch, so the world library may
// not be built with fast-math relaxations, and sinf, powf, tanf and atanf
// must be real calls into the C library: a value folded by the compiler could
// disagree with the one computed at run time by the same program.
// Contraction into fused multiply-add has no macro; tests/world checks the
// compile commands for -ffp-contract=off.
#pragma once

#include <math.h>

#if defined(__FAST_MATH__) || defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || \
    defined(__NO_SIGNED_ZEROS__)
#error "the world library must be built without fast-math relaxations"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "the world library must be built without -ffinite-math-only"
#endif

#if defined(__GNUC__) && !defined(__clang__)
static_assert(!__builtin_constant_p(sinf(1.0f)), "build the world library with -fno-builtin-sinf");
static_assert(!__builtin_constant_p(powf(2.0f, 0.5f)), "build the world library with -fno-builtin-powf");
static_assert(!__builtin_constant_p(tanf(1.0f)), "build the world library with -fno-builtin-tanf");
static_assert(!__builtin_constant_p(atanf(1.0f)), "build the world library with -fno-builtin-atanf");
#endif
