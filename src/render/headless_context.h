#pragma once

namespace tonvella {

/// An OpenGL ES 3 context without a window, current on the thread that made it until that thread destroys it.
class HeadlessContext {
 public:
  /// Throws `std::runtime_error` if no display offers one.
  HeadlessContext();
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;
  ~HeadlessContext() { release(); }

 private:
  bool tryDisplay(void* candidate);
  void release();

  // EGL's own names for these types would bring the window system's headers along.
  void* display = nullptr;
  void* context = nullptr;
};

}  // namespace tonvella
