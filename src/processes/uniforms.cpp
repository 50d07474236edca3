/*
 * Stands between the computed settings and the renderer, and stops at the first number that a
 * float can't hold.
 */
#include "uniforms.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tonvella {
namespace {

void check(const char* name, double number) { checkedUniform(name, number); }

template <std::size_t N>
void check(const char* name, const std::array<double, N>& numbers) {
  for (const double number : numbers) check(name, number);
}

}  // namespace

double checkedUniform(const char* name, double number) {
  // NaN fails every comparison, so asking for `<=` sends it to the exception together with
  // infinity and numbers such as 1e39.
  if (std::abs(number) <= std::numeric_limits<float>::max()) return number;
  throw std::invalid_argument(std::string("Unable to render: the settings and the colour calibration give no finite ") +
                              name);
}

void setUniforms(GLRenderer& renderer, std::initializer_list<std::pair<const char*, UniformValue>> uniforms) {
  for (const auto& uniform : uniforms) {
    // Checked one by one: uniforms earlier in the list are already set when a later one throws.
    std::visit([&](const auto& value) { check(uniform.first, value); }, uniform.second);
    renderer.setUniform(uniform.first, uniform.second);
  }
}

}  // namespace tonvella
