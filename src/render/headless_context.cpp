/*
 * Sets up an OpenGL ES 3 context through EGL with no surface at all. The constructor tries the
 * screenless displays in turn, then the default one, and keeps the first on which tryDisplay gets
 * a context made current. A failed attempt is released before the next begins.
 */
#include "headless_context.h"

#include <array>
#include <stdexcept>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace tonvella {
namespace {

template <class Function>
Function extension(const char* name) {
  return reinterpret_cast<Function>(eglGetProcAddress(name));
}

/// The displays that need no screen: Mesa's surfaceless one, then each device's.
std::vector<EGLDisplay> screenlessDisplays() {
  const auto getDisplay = extension<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  // Without this extension the list is empty and the constructor goes straight to the default
  // display.
  if (!getDisplay) return {};
  std::vector<EGLDisplay> displays{getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)};

  const auto queryDevices = extension<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  std::array<EGLDeviceEXT, 8> devices{};
  EGLint count = 0;
  if (!queryDevices || !queryDevices(devices.size(), devices.data(), &count)) return displays;
  // An entry may be EGL_NO_DISPLAY; eglInitialize then fails and the next is tried.
  for (EGLint i = 0; i < count; ++i) displays.push_back(getDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr));
  return displays;
}

}  // namespace

HeadlessContext::HeadlessContext() {
  for (EGLDisplay candidate : screenlessDisplays()) {
    if (tryDisplay(candidate)) return;
  }
  if (!tryDisplay(eglGetDisplay(EGL_DEFAULT_DISPLAY))) throw std::runtime_error("Unable to set up a GL Context");
}

bool HeadlessContext::tryDisplay(EGLDisplay candidate) {
  // Left out, the surface type would default to windows, which a screenless display may not offer.
  constexpr std::array wanted{EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
  constexpr std::array version{EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  display = candidate;
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglInitialize(display, nullptr, nullptr) && eglBindAPI(EGL_OPENGL_ES_API) &&
      eglChooseConfig(display, wanted.data(), &config, 1, &count) && count == 1) {
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, version.data());
  }
  // With no surface there is no default framebuffer to draw on, so drawing needs framebuffer
  // objects.
  if (context && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return true;
  release();
  return false;
}

void HeadlessContext::release() {
  // The display stays initialised: all contexts share it, and a new render queue may already be using it.
  if (context) {
    // EGL puts off destroying a context for as long as it is current.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    context = nullptr;
  }
  eglReleaseThread();
}

}  // namespace tonvella
