#pragma once

#include <cstdint>
#include <string>

#include "tonvella/core/serializable.h"

namespace tonvella {

/// A named description of one physical part of the imaging chain. Profiles are values.
///
/// A profile read from JSON is taken as it comes: its spectra are not scaled again and may hold any number, or NaN.
class BaseProfile : public Serializable {
 public:
  std::string id;  ///< a UUID, compared as text
  std::string name;
  std::string shortName;
  std::string description;
  std::int32_t version = 0;

  /// The fields above and the kind's own, in one flat object.
  Json toJson() const final;
  /// A missing key keeps its field. Answers what `applyProperties` does.
  bool fromJson(const Json& properties) final;

  /// The kind's own fields.
  virtual Json propertiesToJson() const = 0;
  virtual bool applyProperties(const Json& properties) = 0;

 protected:
  BaseProfile() = default;
  BaseProfile(std::string id, std::string name, std::string shortName, std::string description);
  BaseProfile(const BaseProfile&) = default;
  BaseProfile(BaseProfile&&) = default;
  BaseProfile& operator=(const BaseProfile&) = default;
  BaseProfile& operator=(BaseProfile&&) = default;
  ~BaseProfile() = default;
};

}  // namespace tonvella
