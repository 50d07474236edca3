#pragma once

#include <utility>

namespace tonvella {

/// Owns one GL object. Like all of GL it belongs to the render thread, and must go before the context does.
class GLObject {
 public:
  GLObject() = default;
  GLObject(GLObject&& other) noexcept : name(std::exchange(other.name, 0)), destroy(other.destroy) {}
  GLObject& operator=(GLObject other) noexcept {
    std::swap(name, other.name);
    std::swap(destroy, other.destroy);
    return *this;
  }
  ~GLObject() {
    if (name != 0) destroy(name);
  }

  static GLObject buffer();
  static GLObject framebuffer();
  static GLObject program();
  static GLObject shader(unsigned stage);
  static GLObject texture();
  static GLObject vertexArray();

  unsigned id() const { return name; }

 private:
  GLObject(unsigned name, void (*destroy)(unsigned)) : name(name), destroy(destroy) {}

  unsigned name = 0;
  void (*destroy)(unsigned) = nullptr;
};

/// Throws `std::runtime_error` if a GL call has failed since the last check: out of memory, say, or a size too large.
void throwIfGLFailed(const char* action);

}  // namespace tonvella
