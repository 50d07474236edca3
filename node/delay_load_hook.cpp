/*
 * On Windows, passes the delay-load helper's notifications to a HostBinding, whose answer replaces
 * the helper's own module or function unless it is null; elsewhere this compiles to nothing.
 */
#ifdef _WIN32

#include <windows.h>
// Needs the types of the header above.
#include <delayimp.h>

#include "host_binding.h"

namespace tonvella::node {
namespace {

struct WindowsModules final : ModuleLookup {
  void* loadedModule(const char* name) const override { return GetModuleHandleA(name); }
  void* hostExecutable() const override { return GetModuleHandleA(nullptr); }
  void* function(void* module, const char* name) const override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
  }
};

FARPROC WINAPI delayLoadHook(unsigned event, DelayLoadInfo* info) {
  using enum HostBinding::Notification;
  static const WindowsModules modules;
  // One for each thread, since a lookup spans several notifications that share the modules noted
  // at its start, and threads may resolve imports at the same time.
  thread_local HostBinding binding(modules);
  void* answer = nullptr;
  if (event == dliStartProcessing) answer = binding.delayLoadHook(startProcessing, nullptr);
  if (event == dliNotePreLoadLibrary) answer = binding.delayLoadHook(beforeLoadingLibrary, info->szDll);
  if (event == dliNotePreGetProcAddress) answer = binding.delayLoadHook(beforeFindingFunction, info->dlp.szProcName);
  return reinterpret_cast<FARPROC>(answer);
}

}  // namespace
}  // namespace tonvella::node

// The helper looks for its hook under this exact unmangled name.
extern "C" const PfnDliHook __pfnDliNotifyHook2 = tonvella::node::delayLoadHook;

#endif
