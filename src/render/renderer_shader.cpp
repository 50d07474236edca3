/*
 * Builds a GL program from the shared vertex shader and one fragment shader, then sends it
 * uniforms of several types. Failure to compile or link throws with GL's log. Uniform locations
 * are asked for once and remembered, including −1 for names that the program lacks.
 */
#include "tonvella/render/renderer_shader.h"

#include <algorithm>
#include <stdexcept>

#include <GLES3/gl3.h>

#include "tonvella/core/diagnostics.h"

namespace tonvella {
namespace {

[[noreturn]] void throwWithLog(const std::string& problem, const GLObject& object,
                               decltype(&glGetShaderInfoLog) getLog) {
  // Longer logs are cut at 4095 characters, and the zeros keep the text terminated even if GL
  // writes nothing.
  std::array<char, 4096> log{};
  getLog(object.id(), log.size(), nullptr, log.data());
  const std::string message = problem + ": " + log.data();
  printLine(message);
  throw std::runtime_error(message);
}

GLObject compile(GLenum stage, std::string_view source, const std::string& name) {
  const std::string text = "#version 300 es\n" + std::string(source);
  const char* chars = text.c_str();
  GLObject shader = GLObject::shader(stage);
  glShaderSource(shader.id(), 1, &chars, nullptr);
  glCompileShader(shader.id());
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader.id(), GL_COMPILE_STATUS, &compiled);
  if (!compiled)
    throwWithLog("Assertion GL::Shader::compile({vert, frag}) failed at " + name, shader, glGetShaderInfoLog);
  return shader;
}

template <std::size_t N>
std::array<float, N> narrowed(const std::array<double, N>& values) {
  std::array<float, N> floats{};
  std::ranges::transform(values, floats.begin(), [](double value) { return static_cast<float>(value); });
  return floats;
}

// The overload is picked by the type held in the UniformValue; this one also serves samplers and
// booleans.
void send(GLint location, int value) { glUniform1i(location, value); }
void send(GLint location, double value) { glUniform1f(location, static_cast<float>(value)); }
void send(GLint location, const Vector3& value) { glUniform3fv(location, 1, narrowed(value).data()); }
void send(GLint location, const Vector4& value) { glUniform4fv(location, 1, narrowed(value).data()); }
// The matrix is stored row by row and GL expects columns, so GL_TRUE has it transposed.
void send(GLint location, const Matrix3& rows) { glUniformMatrix3fv(location, 1, GL_TRUE, narrowed(rows).data()); }

}  // namespace

// The parameter is moved from, hence `this->name` below. Both shader objects go when the
// constructor ends; GL keeps what is attached to the program.
RendererShader::RendererShader(std::string name, std::string_view fragmentSource) : name(std::move(name)) {
  const GLObject vertex = compile(GL_VERTEX_SHADER, getResource("shaders", "vertex.glsl"), "vertex");
  const GLObject fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, this->name);
  glAttachShader(program.id(), vertex.id());
  glAttachShader(program.id(), fragment.id());
  glLinkProgram(program.id());
  GLint linked = GL_FALSE;
  glGetProgramiv(program.id(), GL_LINK_STATUS, &linked);
  if (!linked) throwWithLog("Assertion link() failed at " + this->name, program, glGetProgramInfoLog);
}

void RendererShader::use() const { glUseProgram(program.id()); }

int RendererShader::locationOf(const std::string& uniform) {
  if (const auto known = uniformLocations.find(uniform); known != uniformLocations.end()) return known->second;
  return uniformLocations[uniform] = glGetUniformLocation(program.id(), uniform.c_str());
}

void RendererShader::setUniform(const std::string& uniform, const UniformValue& value) {
  const int location = locationOf(uniform);
  // Not an error, since GLSL compilers drop uniforms that don't affect the result.
  if (location < 0) {
    printLine("Warning, failed attempt to set unknown uniform ", uniform);
    return;
  }
  // glUniform calls act on the current program, which this one remains afterwards.
  use();
  std::visit([location](const auto& alternative) { send(location, alternative); }, value);
}

}  // namespace tonvella
