#include "tonvella/render/gl_object.h"

#include <stdexcept>
#include <string>

#include <GLES3/gl3.h>

namespace tonvella {
namespace {

GLuint generate(decltype(&glGenBuffers) generator) {
  GLuint name = 0;
  generator(1, &name);
  return name;
}

}  // namespace

GLObject GLObject::buffer() {
  return {generate(glGenBuffers), [](GLuint name) { glDeleteBuffers(1, &name); }};
}

GLObject GLObject::framebuffer() {
  return {generate(glGenFramebuffers), [](GLuint name) { glDeleteFramebuffers(1, &name); }};
}

GLObject GLObject::program() { return {glCreateProgram(), glDeleteProgram}; }

GLObject GLObject::shader(unsigned stage) { return {glCreateShader(stage), glDeleteShader}; }

GLObject GLObject::texture() {
  return {generate(glGenTextures), [](GLuint name) { glDeleteTextures(1, &name); }};
}

GLObject GLObject::vertexArray() {
  return {generate(glGenVertexArrays), [](GLuint name) { glDeleteVertexArrays(1, &name); }};
}

void throwIfGLFailed(const char* action) {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return;
  // A driver may hold one flag for each kind of error; none must be left for the next job to find.
  constexpr int errorKinds = 8;
  for (int i = 0; i < errorKinds; ++i) glGetError();
  throw std::runtime_error("GL error " + std::to_string(error) + " while " + action);
}

}  // namespace tonvella
