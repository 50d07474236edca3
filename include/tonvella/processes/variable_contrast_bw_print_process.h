#pragma once

#include "tonvella/processes/process.h"

namespace tonvella {

/// Prints a black-and-white negative on paper with a soft and a hard emulsion. The bluer the light that reaches the
/// paper, the harder it prints; "contrast" is the grade, 1 to 5, that a neutral negative gets.
class VariableContrastBWPrintProcess final : public Process {
 public:
  static constexpr const char* storedName = "process.VariableContrastBW";

  VariableContrastBWPrintProcess();

  std::string className() const override { return storedName; }
  std::shared_ptr<Process> clone() const override { return cloneOf(*this); }
  bool isNegativeProcess() const override { return true; }
  FieldValues getInitialFieldValues(const ImageFormat& format) const override;
  std::vector<std::string> getAutoAdjustFields(const ImageFormat& /*format*/) const override { return {"exposure"}; }
  void setUpRenderer(const ImageFormat& format, GLRenderer& renderer) override;
};

}  // namespace tonvella
