#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tonvella/core/image.h"
#include "tonvella/core/serializable.h"
#include "tonvella/core/signal.h"
#include "tonvella/processes/memo.h"
#include "tonvella/profiles/illuminant.h"
#include "tonvella/profiles/sensor.h"
#include "tonvella/render/gl_renderer.h"

namespace tonvella {

/// The kind of a field, by which one control of an application serves every process. JavaScript sees the numbers.
enum class FieldId : std::int32_t {
  invalid = -1,
  exposure = 0,
  contrast = 1,
  brightness = 2,
  tempOrYellow = 3,
  tintOrMagenta = 4,
  thirdColor = 5,  ///< no process has such a field, but it counts as colour balance
  denoising = 6,
  sharpening = 7,
  other = 8,
};

constexpr bool isColorField(FieldId id) {
  return id == FieldId::tempOrYellow || id == FieldId::tintOrMagenta || id == FieldId::thirdColor;
}

/// One adjustable number of a process. The defaults describe a field that doesn't exist.
struct FieldDescription {
  std::string name;
  FieldId id = FieldId::invalid;
  double minimum = -1;  ///< the range that automatic adjustment searches; values are not clamped to it
  double maximum = 1;
  double defaultValue = 0;
  double step = 0.1;      ///< one unit of adjustment
  double coarseStep = 1;  ///< automatic adjustment fine-tunes within two of these
};

using FieldValues = std::unordered_map<std::string, double>;

/// A recipe that turns a source into a finished picture. It has no lock: its owner uses it on one thread at a time.
class Process : public Serializable {
 public:
  FieldValues fieldValues;      ///< a field without an entry has its default
  FieldValues autoAdjustments;  ///< what automatic adjustment last found
  profiles::Illuminant illuminant;
  profiles::Sensor sensor;
  std::shared_ptr<Signal<>> onChange = std::make_shared<Signal<>>();

  virtual ~Process() = default;

  /// A copy with a signal of its own.
  virtual std::shared_ptr<Process> clone() const = 0;
  virtual bool isNegativeProcess() const { return false; }
  virtual double defaultFieldValue(const FieldDescription& field) const { return field.defaultValue; }
  /// The values that automatic adjustment sets without searching.
  virtual FieldValues getInitialFieldValues(const ImageFormat& /*format*/) const { return {}; }
  /// The fields that it searches.
  virtual std::vector<std::string> getAutoAdjustFields(const ImageFormat& /*format*/) const { return {}; }
  /// Sets everything that a draw of such a source depends on. Cheap when repeated: a search calls it for every trial.
  /// Throws `std::invalid_argument` where the fields, the profiles or the format's colour records allow no picture.
  virtual void setUpRenderer(const ImageFormat& format, GLRenderer& renderer) = 0;
  virtual int getImplementationVersion() const { return 0; }

  /// The first such field, or the default description.
  FieldDescription getFieldDescription(const std::string& name) const;
  FieldDescription getFieldDescriptionById(FieldId id) const;

  double getFieldValue(const std::string& name) const;
  double getDefaultFieldValue(const std::string& name) const;

  /// Moves a field by a number of its steps and answers the new value; 0, with a warning, if there is no such field.
  /// A move that would not end on a finite number changes nothing.
  double adjustField(const std::string& name, double delta);
  /// The same, such that a positive delta moves the picture the same way in every process: on a negative, more
  /// exposure makes a darker print and more of a filter less of its colour.
  double adjustFieldById(FieldId id, double delta);

  /// Gives each field that automatic adjustment has a value for that value.
  void applyAutoAdjustments();

  Json toJson() const override;
  bool fromJson(const Json& properties) override;

 protected:
  explicit Process(std::vector<FieldDescription> fields) : fields(std::move(fields)) {}
  Process(const Process&) = default;
  Process& operator=(const Process&) = default;

  template <class Concrete>
  static std::shared_ptr<Process> cloneOf(const Concrete& original) {
    auto copy = std::make_shared<Concrete>(original);
    copy->onChange = std::make_shared<Signal<>>();
    return copy;
  }

  /// The start of every `setUpRenderer`.
  static void prepareRenderer(const ImageFormat& format, GLRenderer& renderer, const std::string& shaderName);
  /// Sets denoising and sharpening from the fields of those names; a process without them turns both off.
  void setPrePasses(GLRenderer& renderer) const;
  /// The field "contrast", −1 to 1, as the programs take it: 0 to 1.
  double outputContrast() const { return (getFieldValue("contrast") + 1) / 2; }
  /// The format's calibration for a light, interpolated only when either has changed.
  const ColorSpaceRecord& colorRecord(const ImageFormat& format, const Chromaticity& white);

 private:
  std::vector<FieldDescription> fields;  ///< in display order
  Memo<ColorSpaceRecord, std::vector<ColorSpaceRecord>, Chromaticity> lastColorRecord;
};

/// A process with its defaults; the digital one for a name that is no other's.
std::shared_ptr<Process> createProcess(const std::string& className);

}  // namespace tonvella
