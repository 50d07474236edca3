#pragma once

#include <initializer_list>
#include <utility>

#include "tonvella/render/gl_renderer.h"

namespace tonvella {

/// The number, or `std::invalid_argument` if a float can't hold it. A program draws whatever it is given, so a singular
/// calibration or an absurd field would otherwise end as a black picture that passes for a result.
double checkedUniform(const char* name, double number);

/// Sets the uniforms, with that check on every number.
void setUniforms(GLRenderer& renderer, std::initializer_list<std::pair<const char*, UniformValue>> uniforms);

}  // namespace tonvella
