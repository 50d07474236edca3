/*
 * Plays a delay-load hook's notifications against a made-up set of loaded modules and checks which
 * module answers. Each case sends a start, a library and a function notification, in that order,
 * and turns the pointers that come back into module names. The pointers lead into the fake's own
 * map, so they can be read only while that fake lives.
 */
#include "host_binding.h"

#include <map>
#include <set>

#include "support/testing.h"

namespace tonvella::node {
namespace {

using Notification = HostBinding::Notification;

/// A function is found as the name of its module.
struct FakeModules final : ModuleLookup {
  explicit FakeModules(std::map<std::string, std::set<std::string_view>> exports) : exports(std::move(exports)) {}

  void* loadedModule(const char* name) const override {
    const auto module = exports.find(name);
    // The handle is the address of the map's own key, which stays put while the map is unchanged.
    return module == exports.end() ? nullptr : const_cast<char*>(module->first.c_str());
  }
  void* hostExecutable() const override { return loadedModule("host.exe"); }
  void* function(void* module, const char* name) const override {
    return exports.at(static_cast<char*>(module)).contains(name) ? module : nullptr;
  }

  std::map<std::string, std::set<std::string_view>> exports;
};

std::string nameOf(void* found) { return found ? static_cast<char*>(found) : "nothing"; }

TEST(HostBinding, LooksInNodeOrElseTheHostAndThenInNw) {
  const struct {
    decltype(FakeModules::exports) modules;
    // The library's answer is host.exe where no node.dll is loaded.
    const char* library;
    const char* function;
  } cases[] = {{{{"host.exe", {"f"}}, {"node.dll", {"f"}}, {"nw.dll", {"f"}}}, "node.dll", "node.dll"},
               {{{"host.exe", {"f"}}, {"node.dll", {}}, {"nw.dll", {"f"}}}, "node.dll", "nw.dll"},
               {{{"host.exe", {"f"}}, {"nw.dll", {"f"}}}, "host.exe", "host.exe"},
               {{{"host.exe", {}}, {"nw.dll", {"f"}}}, "host.exe", "nw.dll"},
               {{{"host.exe", {"g"}}, {"other.dll", {"f"}}}, "host.exe", "nothing"}};
  for (const auto& c : cases) {
    const FakeModules modules(c.modules);
    HostBinding binding(modules);
    EXPECT_EQ(binding.delayLoadHook(Notification::startProcessing, nullptr), nullptr);
    EXPECT_EQ(binding.delayLoadHook(Notification::beforeLoadingLibrary, "libEGL.dll"), nullptr);
    // Asked for in capitals, so the match must not depend on case.
    EXPECT_EQ(nameOf(binding.delayLoadHook(Notification::beforeLoadingLibrary, "NODE.EXE")), c.library);
    EXPECT_EQ(nameOf(binding.delayLoadHook(Notification::beforeFindingFunction, "f")), c.function);

    // A second start, with no library notification after it, must not change where the function is
    // found.
    binding.delayLoadHook(Notification::startProcessing, nullptr);
    EXPECT_EQ(nameOf(binding.delayLoadHook(Notification::beforeFindingFunction, "f")), c.function);
    EXPECT_EQ(binding.delayLoadHook(Notification::other, "f"), nullptr);
  }
}

}  // namespace
}  // namespace tonvella::node
