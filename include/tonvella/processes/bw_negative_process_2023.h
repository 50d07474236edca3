#pragma once

#include "tonvella/processes/process.h"

namespace tonvella {

/// Prints a black-and-white negative on graded paper. "contrast" is the grade, −1 to 5; fractions blend two papers.
class BWNegativeProcess2023 final : public Process {
 public:
  static constexpr const char* storedName = "process.BWNegative.2023";

  BWNegativeProcess2023();

  std::string className() const override { return storedName; }
  std::shared_ptr<Process> clone() const override { return cloneOf(*this); }
  bool isNegativeProcess() const override { return true; }
  FieldValues getInitialFieldValues(const ImageFormat& format) const override;
  std::vector<std::string> getAutoAdjustFields(const ImageFormat& /*format*/) const override { return {"exposure"}; }
  void setUpRenderer(const ImageFormat& format, GLRenderer& renderer) override;
  int getImplementationVersion() const override { return 1; }
};

}  // namespace tonvella
