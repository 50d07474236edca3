#include "denoise_row.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

// Highway includes this file once for each instruction set, and chooses among them at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "denoise_row.cpp"
#include <hwy/foreach_target.h>
// Must follow the header above.
#include <hwy/highway.h>

#ifndef TONVELLA_DENOISE_TAPS
#define TONVELLA_DENOISE_TAPS
namespace tonvella::denoise {
namespace {

// As in denoise.glsl, which explains them.
constexpr double sigma = 3;
constexpr double radius = 7 * sigma;
constexpr int maxReach = margin - 1;

struct Tap {
  int column;
  int row;  ///< the upper of the two that it lies between
  float fraction;
  float distanceSquared;
  float log2Weight;  ///< for its distance
};

/// Nearest first, so that those within any reach come before all others.
const std::vector<Tap>& taps() {
  static const std::vector<Tap> all = [] {
    std::vector<Tap> found;
    for (int dx = -maxReach; dx <= maxReach; ++dx) {
      const double rim = std::sqrt(radius * radius - dx * dx);
      for (int step = 0; step <= 2 * rim; ++step) {
        const double dy = step - rim;
        const double squared = dx * dx + dy * dy;
        if (squared > maxReach * maxReach) continue;
        found.push_back({dx, static_cast<int>(std::floor(dy)), static_cast<float>(dy - std::floor(dy)),
                         static_cast<float>(squared),
                         static_cast<float>(-std::numbers::log2e * squared / (2 * sigma * sigma))});
      }
    }
    std::ranges::stable_sort(found, {}, &Tap::distanceSquared);
    return found;
  }();
  return all;
}

float reachSquared(float threshold, float darkest) {
  return static_cast<float>(2 * sigma * sigma) * std::log(std::max(4096 * threshold / std::max(darkest, 1e-12F), 1.0F));
}

}  // namespace
}  // namespace tonvella::denoise
#endif

HWY_BEFORE_NAMESPACE();
namespace tonvella::denoise::HWY_NAMESPACE {

using namespace hwy::HWY_NAMESPACE;
using Floats = CappedTag<float, maxLanes>;
using Vector = Vec<Floats>;

/// 2 to a power that isn't positive, to within 0.0001 of itself. It stops short of denormals, which are slow.
HWY_INLINE Vector twoToThe(Vector power) {
  const Floats d;
  const RebindToSigned<Floats> integers;
  // Adding this rounds a number to a whole one, and leaves that in the lowest bits.
  const Vector rounder = Set(d, 0x1.8p23F);
  const Vector limited = Max(power, Set(d, -80.0F));
  const Vector whole = Add(limited, rounder);
  const Vector rest = Sub(limited, Sub(whole, rounder));
  // The cubic with the least relative error between −½ and ½.
  Vector result = MulAdd(rest, Set(d, 0.05517167F), Set(d, 0.24261113F));
  result = MulAdd(rest, MulAdd(rest, result, Set(d, 0.69326099F)), Set(d, 0.99992807F));
  return BitCast(d, Add(BitCast(integers, result), ShiftLeft<23>(BitCast(integers, whole))));
}

HWY_INLINE Vector differenceAt(const float* above, std::ptrdiff_t stride, Vector fraction, Vector centre) {
  const Vector upper = LoadU(Floats(), above);
  return MulAdd(Sub(LoadU(Floats(), above + stride), upper), fraction, Sub(upper, centre));
}

void filterRow(const std::array<const float*, 3>& planes, std::ptrdiff_t stride, int length, float threshold,
               const std::array<float*, 3>& results) {
  const Floats d;
  const std::vector<Tap>& nearestFirst = taps();
  const Vector falloff = Set(d, -0.5F * std::numbers::log2e_v<float> / std::max(threshold * threshold, 1e-24F));

  for (int x = 0; x < length; x += static_cast<int>(Lanes(d))) {
    const Vector red = LoadU(d, planes[0] + x), green = LoadU(d, planes[1] + x), blue = LoadU(d, planes[2] + x);
    // All pixels of a vector reach as far as its darkest must.
    const float reach = reachSquared(threshold, GetLane(MinOfLanes(d, Min(Abs(red), Min(Abs(green), Abs(blue))))));

    Vector redSum = Zero(d), greenSum = Zero(d), blueSum = Zero(d), weights = Zero(d);
    for (const Tap& tap : nearestFirst) {
      if (tap.distanceSquared > reach) break;
      const std::ptrdiff_t at = tap.row * stride + tap.column + x;
      const Vector fraction = Set(d, tap.fraction);
      const Vector r = differenceAt(planes[0] + at, stride, fraction, red);
      const Vector g = differenceAt(planes[1] + at, stride, fraction, green);
      const Vector b = differenceAt(planes[2] + at, stride, fraction, blue);
      const Vector weight = twoToThe(MulAdd(MulAdd(r, r, MulAdd(g, g, Mul(b, b))), falloff, Set(d, tap.log2Weight)));
      redSum = MulAdd(weight, r, redSum);
      greenSum = MulAdd(weight, g, greenSum);
      blueSum = MulAdd(weight, b, blueSum);
      weights = Add(weights, weight);
    }
    StoreU(Add(red, Div(redSum, weights)), d, results[0] + x);
    StoreU(Add(green, Div(greenSum, weights)), d, results[1] + x);
    StoreU(Add(blue, Div(blueSum, weights)), d, results[2] + x);
  }
}

}  // namespace tonvella::denoise::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tonvella::denoise {

HWY_EXPORT(filterRow);

void filterRow(const std::array<const float*, 3>& planes, std::ptrdiff_t stride, int length, float threshold,
               const std::array<float*, 3>& results) {
  HWY_DYNAMIC_DISPATCH(filterRow)(planes, stride, length, threshold, results);
}

}  // namespace tonvella::denoise
#endif
