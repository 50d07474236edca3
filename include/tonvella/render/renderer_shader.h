#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "tonvella/core/matrix3.h"
#include "tonvella/render/gl_object.h"

namespace tonvella {

using Vector4 = std::array<double, 4>;

/// An int (also for a bool or a sampler), float, vec3, vec4 or mat3.
using UniformValue = std::variant<int, double, Vector3, Vector4, Matrix3>;

/// A file that is compiled into the module. Throws `std::out_of_range` for one that isn't.
std::string_view getResource(std::string_view group, std::string_view name);

/// The common vertex stage linked with one fragment source.
class RendererShader {
 public:
  /// From the source `name` + ".glsl" of the group "shaders".
  explicit RendererShader(const std::string& name) : RendererShader(name, getResource("shaders", name + ".glsl")) {}
  /// Throws `std::runtime_error`, with the driver's log, if the source doesn't compile or link.
  RendererShader(std::string name, std::string_view fragmentSource);

  void use() const;
  /// Only warns about a name that the program lacks: a compiler may drop any uniform that doesn't reach the output.
  void setUniform(const std::string& uniform, const UniformValue& value);

  const std::string name;

 private:
  int locationOf(const std::string& uniform);

  GLObject program = GLObject::program();
  std::unordered_map<std::string, int> uniformLocations;
};

}  // namespace tonvella
