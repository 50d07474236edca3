#pragma once

#include "tonvella/profiles/falloff.h"
#include "wrapper.h"

namespace tonvella::node {

/// The JavaScript class FalloffProfile. index.d.ts describes its methods.
class TVLFalloffProfile final : public Wrapper<TVLFalloffProfile> {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit TVLFalloffProfile(const Napi::CallbackInfo& info);

 private:
  Napi::Value getJPEG(const Napi::CallbackInfo& info);
  Napi::Value getJSON(const Napi::CallbackInfo& info);

  profiles::Falloff falloff;
};

}  // namespace tonvella::node
