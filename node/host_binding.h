#pragma once

namespace tonvella::node {

/// The modules that are loaded in this process. Null means that there is no such thing.
class ModuleLookup {
 public:
  virtual void* loadedModule(const char* name) const = 0;
  virtual void* hostExecutable() const = 0;
  virtual void* function(void* module, const char* name) const = 0;

 protected:
  ~ModuleLookup() = default;
};

/// Finds the Node-API functions. On Windows an add-on imports them from "node.exe" by name, but its host may be any
/// program that embeds Node, as a library or in itself.
class HostBinding {
 public:
  enum class Notification { startProcessing, beforeLoadingLibrary, beforeFindingFunction, other };

  explicit HostBinding(const ModuleLookup& modules) : modules(modules) {}

  /// The name is the library's or the function's. Null asks for the default processing.
  void* delayLoadHook(Notification notification, const char* name);

 private:
  void* findFunction(const char* name) const;

  const ModuleLookup& modules;
  void* nodeModule = nullptr;
  void* nwModule = nullptr;
};

}  // namespace tonvella::node
