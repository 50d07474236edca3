#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include <napi.h>

#include "host_lifetime.h"
#include "tonvella/core/diagnostics.h"
#include "tonvella/core/scope_exit.h"

namespace tonvella::node {

/// Runs the work of a constructor or method. Whatever the engine throws reaches JavaScript as an Error.
template <class Work>
auto guarded(Napi::Env env, const Work& work) {
  const ScopeExit settle(settleIfExiting);
  try {
    return work();
  } catch (const Napi::Error&) {
    throw;
  } catch (...) {
    throw Napi::Error::New(env, currentExceptionMessage());
  }
}

/// Throws a TypeError with the message unless the first arguments are strings.
inline void requireStrings(const Napi::CallbackInfo& info, std::size_t count, const char* message) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!info[i].IsString()) throw Napi::TypeError::New(info.Env(), message);
  }
}

// These don't coerce: a value of another type throws the error of the failed Node-API call.
inline std::string asString(const Napi::Value& value) { return value.As<Napi::String>().Utf8Value(); }
inline std::int32_t asInt(const Napi::Value& value) { return value.As<Napi::Number>().Int32Value(); }
inline double asDouble(const Napi::Value& value) { return value.As<Napi::Number>().DoubleValue(); }
inline bool asBool(const Napi::Value& value) { return value.As<Napi::Boolean>().Value(); }

/// Reads each element only once the one before has been dealt with.
template <class Action>
void forEachString(const Napi::Value& value, const Action& action) {
  const auto array = value.As<Napi::Array>();
  for (std::uint32_t i = 0; i < array.Length(); ++i) action(asString(array.Get(i)));
}

inline std::vector<std::string> asStrings(const Napi::Value& value) {
  std::vector<std::string> strings;
  forEachString(value, [&](const std::string& text) { strings.push_back(text); });
  return strings;
}

/// The argument of all three constructors.
inline std::string pathArgument(const Napi::CallbackInfo& info) {
  requireStrings(info, 1, "String argument for path expected");
  return asString(info[0]);
}

/// The base of a JavaScript class, whose methods are all guarded.
template <class T>
class Wrapper : public Napi::ObjectWrap<T> {
 public:
  using Napi::ObjectWrap<T>::ObjectWrap;

 protected:
  template <auto Handler>
  static Napi::ClassPropertyDescriptor<T> method(const char* name) {
    return T::InstanceMethod(name, &Wrapper::template invoke<Handler>);
  }

 private:
  template <auto Handler>
  Napi::Value invoke(const Napi::CallbackInfo& info) {
    return guarded(info.Env(), [&]() -> Napi::Value {
      const auto handle = [&] { return (static_cast<T*>(this)->*Handler)(info); };
      if constexpr (std::is_void_v<decltype(handle())>) {
        handle();
        return info.Env().Undefined();
      } else {
        return handle();
      }
    });
  }
};

}  // namespace tonvella::node
