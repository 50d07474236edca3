/*
 * Answers a request for node.exe with node.dll, or else the host executable, and looks functions
 * up there first and then in nw.dll.
 */
#include "host_binding.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tonvella::node {
namespace {

bool isNodeExecutable(std::string_view library) {
  // Case is ignored, so "NODE.EXE" matches and "node.dll" doesn't. The unsigned parameter keeps
  // bytes above 127 valid for tolower.
  return std::ranges::equal(library, std::string_view("node.exe"),
                            [](unsigned char given, char lowercase) { return std::tolower(given) == lowercase; });
}

}  // namespace

void* HostBinding::delayLoadHook(Notification notification, const char* name) {
  switch (notification) {
    case Notification::startProcessing:
      // Overwrites the last round's answer, so without a node.dll this is null again, even if the
      // host executable was stored here.
      nodeModule = modules.loadedModule("node.dll");
      nwModule = modules.loadedModule("nw.dll");
      return nullptr;
    case Notification::beforeLoadingLibrary:
      if (!isNodeExecutable(name)) return nullptr;
      if (!nodeModule) nodeModule = modules.hostExecutable();
      return nodeModule;
    case Notification::beforeFindingFunction: return findFunction(name);
    default: return nullptr;
  }
}

void* HostBinding::findFunction(const char* name) const {
  // Processing starts anew for each function, but the library is loaded for the first only.
  void* found = modules.function(nodeModule ? nodeModule : modules.hostExecutable(), name);
  return found || !nwModule ? found : modules.function(nwModule, name);
}

}  // namespace tonvella::node
