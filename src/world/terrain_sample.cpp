// The terrain generator. Every value is single precision and every expression
// is evaluated in the order written here: the stored chunks, the height
// fallback for unstored corners and the forest all read this function, and
// they must agree to the last bit on every build.
#include "world/terrain_sample.hpp"

#include <bit>
#include <cmath>

#include "support/numeric.hpp"
#include "world/float_build_checks.hpp"
#include "world/value_noise.hpp"

namespace orvel::world {

namespace {

using detail::clamp01;
using detail::smoothstep;

constexpr std::uint32_t kLatticeX = 0x27D4EB2Du;
constexpr std::uint32_t kLatticeZ = 0x165667B1u;
constexpr std::uint32_t kLatticeMix = 0x85EBCA6Bu;
constexpr float kTwoPow32Inverse = 0x1p-32f;

// Lattice value from the index terms already multiplied by their constants.
float lattice_from_terms(std::uint32_t seed, std::uint32_t x_term, std::uint32_t z_term) noexcept {
  const std::uint32_t h = std::rotl(seed ^ x_term, 13);
  const std::uint32_t c = (h ^ z_term) * kLatticeMix;
  return static_cast<float>(c ^ (c >> 16)) * kTwoPow32Inverse;
}

float lattice_at(std::uint32_t seed, std::uint32_t ix, std::uint32_t iz) noexcept {
  return lattice_from_terms(seed, ix * kLatticeX, iz * kLatticeZ);
}

// Height of a massif above the plain, 0..1, from its two scaled offsets.
float massif_peak(float x_term, float z_term) noexcept {
  const float distance = std::sqrt(x_term * x_term + z_term * z_term);
  return powf(1.0f - smoothstep(clamp01((distance - 0.35f) / 0.65f)), 1.45f);
}

// Strength of a river bed, 1 at its axis and 0 beyond its banks.
float river_strength(float offset, float width) noexcept {
  return 1.0f - smoothstep(clamp01((std::fabs(offset) - 0.45f * width) / (width - 0.45f * width)));
}

}  // namespace

float lattice_value(std::int32_t seed, std::int32_t ix, std::int32_t iz) noexcept {
  return lattice_at(static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(ix), static_cast<std::uint32_t>(iz));
}

float value_noise(std::int32_t seed, float x, float z) noexcept {
  const auto useed = static_cast<std::uint32_t>(seed);
  return detail::value_noise_over(x, z, [useed](std::uint32_t ix, std::uint32_t iz) { return lattice_at(useed, ix, iz); });
}

float fbm_value_noise(std::int32_t seed, float x, float z, std::uint32_t octaves) noexcept {
  float amplitude = 1.0f;
  float frequency = 1.0f;
  float sum = 0.0f;
  float total = 0.0f;
  for (std::uint32_t octave = 0; octave < octaves; ++octave) {
    sum = sum + value_noise(seed, x * frequency, z * frequency) * amplitude;
    total = total + amplitude;
    amplitude = amplitude * 0.5f;
    frequency = frequency + frequency;
  }
  const float r = sum / total;
  return (r + r) - 1.0f;
}

TerrainSample terrain_sample(std::int32_t map_seed, std::uint32_t tiles_x, std::uint32_t tiles_y, float x,
                             float z) noexcept {
  const std::int32_t seed = map_seed;
  const auto fbm = [seed](float px, float pz, std::uint32_t octaves) { return fbm_value_noise(seed, px, pz, octaves); };
  const auto vn = [seed](float px, float pz) { return value_noise(seed, px, pz); };

  // Centre of the map and the position relative to it, -1..1 on the map.
  const float hw = static_cast<float>(tiles_x) * 0.5f;
  const float hh = static_cast<float>(tiles_y) * 0.5f;
  const float nx = (x - hw) / hw;
  const float nz = (z - hh) / hh;

  // Island mask: 1 inland, 0 at sea, with a noisy coastline.
  const float d = std::sqrt(nz * nz + nx * nx);
  const float e = fbm(nx * 2.2f + 13.0f, 2.2f * nz - 9.0f, 3) * 0.13f + 0.86f;
  const float i = -0.22f + e;
  const float mask = 1.0f - smoothstep(clamp01((d - i) / (e - i)));

  const float broad = fbm(x * 0.01f, 0.01f * z, 5);
  const float medium = fbm(x * 0.03f + 41.0f, 0.03f * z - 19.0f, 4);
  const float fine = fbm(x * 0.095f - 11.0f, 0.095f * z + 27.0f, 3);

  const float ridge_a = smoothstep(clamp01(((0.38f * broad + (0.72f * nx - 0.18f * nz)) + 0.18f) / 1.1f));
  const float ridge_b = smoothstep(clamp01((0.3f * medium + (-0.55f * nx - 0.22f * nz)) + 0.08f)) * 0.82f;
  const float hills = smoothstep(clamp01((vn(x * 0.018f - 80.0f, 0.018f * z + 12.0f) - 0.3f) / 0.52f));
  const float highland = smoothstep(clamp01(((0.24f * broad + (0.64f * nz + 0.12f * nx)) - 0.18f) / 0.82f)) * 0.56f;
  const float mountain = powf(nan_max(nan_max(ridge_a, ridge_b), highland) * mask, 1.34f);

  const float p1 = massif_peak((nx - 0.52f) / 0.33f, (nz - -0.25f) / 0.48f);
  const float p2 = massif_peak((nx - -0.46f) / 0.42f, (nz - -0.15f) / 0.34f);
  const float p3 = massif_peak((nx - 0.18f) * 2.0f, (nz - 0.5f) / 0.28f);
  const float massif = clamp01((p1 + p2 * 0.74f) + p3 * 0.58f);

  const float falloff = powf(1.0f - mask, 1.35f);

  const float base = ((broad * 38.0f + medium * 24.0f) + fine * 8.0f) + 42.0f;
  const float relief = ((massif * mask) * (hills * 230.0f + 160.0f)) + (mountain * (hills * 330.0f + 190.0f));
  float h = (mask * 0.74f + 0.26f) * (base + relief) + falloff * -52.0f;

  // The lake at the centre of the map.
  const float lake_z = (z - hh) / 28.0f;
  const float lake_x = (x - hw) / 34.0f;
  const float lake = 1.0f - smoothstep(clamp01((std::sqrt(lake_z * lake_z + lake_x * lake_x) - 0.45f) / 0.55f));
  if (lake > 0.0f) h = (54.0f - h) * (0.82f * lake) + h;

  // Two rivers meandering across the map, one along z and one along x.
  const float phase = static_cast<float>(seed) * 0.001f;
  const float river_x = 15.0f * fbm(17.0f, 0.015f * z - 21.0f, 4) + (16.0f * sinf(0.024f * z - phase) + hw);
  const float river_z = 17.0f * fbm(0.014f * x + 9.0f, 31.0f, 4) + (18.0f * sinf(0.027f * x + phase) + hh);
  const float width_x = vn(river_x * 0.035f, z * 0.035f) * 4.5f + 6.0f;
  const float width_z = vn(x * 0.035f, river_z * 0.035f) * 5.5f + 7.0f;
  const float rx = river_strength(x - river_x, width_x);
  const float rz = river_strength(z - river_z, width_z);
  const float river = nan_max(rx, rz) * mask;
  if (river > 0.0f) {
    const float t = clamp01((river - 0.04f) / 0.7f);
    h = river * -4.0f + ((20.0f - h) * (smoothstep(t) * 0.98f) + h);
  }

  // Terraces on the slopes away from the mountains.
  const float terrace =
      ((1.0f - mountain) * smoothstep(clamp01((vn(x * 0.02f + 100.0f, z * 0.02f - 100.0f) - 0.48f) / 0.28f))) * mask;
  if (terrace > 0.0f) h = h + (std::round(h / 3.0f) * 3.0f - h) * (0.58f * terrace);

  TerrainSample sample;
  if (mask > 0.12f && river < 0.18f && h < 38.0f) {
    const float t = clamp01((38.0f - h) / 38.0f);
    h = h + (29.0f - h) * (smoothstep(t) * 0.46f);
    sample.beach = true;
  }
  sample.height = saturating_i32(std::round(h));
  sample.river = river > 0.42f;
  sample.lush = lake > 0.2f || terrace > 0.35f;
  return sample;
}

}  // namespace orvel::world
