#pragma once

#include <string>

#include "tonvella/core/jsonutil.h"

namespace tonvella {

/// The version of the stored formats. Envelopes of a later one are refused.
inline constexpr int TONVELLA_VERSION = 1;

bool namesClass(const Json& envelope);
/// An envelope that names no class is of any.
bool isOfOtherClass(const Json& envelope, const std::string& className);
bool isOfLaterVersion(const Json& envelope);

/// Something that is stored as the envelope {"class", "systemVersion", "properties"}.
class Serializable {
 public:
  virtual std::string className() const = 0;
  virtual bool isEmpty() const { return false; }

  /// Objects are equal when they would be stored alike.
  virtual bool operator==(const Serializable& other) const { return serialize() == other.serialize(); }
  virtual bool operator!=(const Serializable& other) const { return !(*this == other); }

  /// Brings the envelope of an earlier version up to date.
  virtual Json upgrade(const Json& envelope, int /*savedSystemVersion*/) const { return envelope; }

  /// The "properties" of the envelope.
  virtual Json toJson() const = 0;
  virtual bool fromJson(const Json& properties) = 0;

  Json serialize() const;

  /// False, with nothing applied, for another class, a later version or an envelope without properties; otherwise
  /// what `fromJson` answers.
  bool deserialize(const Json& envelope);

 protected:
  Serializable() = default;
  Serializable(const Serializable&) = default;
  Serializable& operator=(const Serializable&) = default;
  ~Serializable() = default;

 private:
  bool applyEnvelope(const Json& envelope);
};

}  // namespace tonvella
