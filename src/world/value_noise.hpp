// The building blocks shared by the terrain and the forest density: the
// smoothstep weight, clamping to 0..1 and value noise over an integer lattice.
// Every step is single precision in a fixed order, so a lattice and a point
// always give the same value.
#pragma once

#include <cmath>
#include <cstdint>

#include "support/numeric.hpp"

namespace orvel::world::detail {

// (3 - 2t) t², written as the terrain has always computed it.
inline float smoothstep(float t) noexcept { return (3.0f - (t + t)) * (t * t); }

// NaN passes through unchanged.
inline float clamp01(float t) noexcept {
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return t;
}

// Bilinear blend of the lattice values around (x, z) with smoothstep weights,
// along x first. `lattice(ix, iz)` takes the lattice indices as unsigned
// 32-bit values: the neighbour of index i is i + 1 wrapping, which is how the
// hashes have always treated the last index.
template <class Lattice>
float value_noise_over(float x, float z, const Lattice& lattice) {
  const float fx = std::floor(x);
  const float fz = std::floor(z);
  const auto ix = static_cast<std::uint32_t>(saturating_i32(fx));
  const auto iz = static_cast<std::uint32_t>(saturating_i32(fz));
  const float sx = smoothstep(x - fx);
  const float sz = smoothstep(z - fz);
  const float c00 = lattice(ix, iz);
  const float c10 = lattice(ix + 1u, iz);
  const float c01 = lattice(ix, iz + 1u);
  const float c11 = lattice(ix + 1u, iz + 1u);
  const float a = (c10 - c00) * sx + c00;
  const float b = (c11 - c01) * sx + c01;
  return (b - a) * sz + a;
}

}  // namespace orvel::world::detail
