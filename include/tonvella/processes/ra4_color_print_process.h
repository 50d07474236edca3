#pragma once

#include "tonvella/processes/process.h"

namespace tonvella {

/// Prints a colour negative as a darkroom would: the negative's spectrum, estimated from the scan, is put under an
/// enlarger and exposes RA-4 paper. The first set-up for a light and a sensor takes a few CPU-seconds.
class RA4ColorPrintProcess final : public Process {
 public:
  static constexpr const char* storedName = "process.RA4";

  RA4ColorPrintProcess();

  std::string className() const override { return storedName; }
  std::shared_ptr<Process> clone() const override { return cloneOf(*this); }
  bool isNegativeProcess() const override { return true; }
  FieldValues getInitialFieldValues(const ImageFormat& format) const override;
  std::vector<std::string> getAutoAdjustFields(const ImageFormat& format) const override;
  void setUpRenderer(const ImageFormat& format, GLRenderer& renderer) override;

 private:
  struct ScanModel {
    bool takesXYZ;
    LUT3D inputLUT;  ///< from log2 of the scan's channels to the exposures of the paper's layers
  };

  const ScanModel& scanModel();
  Matrix3 scanToTableInput(const ImageFormat& format, const ScanModel& scan);

  Memo<ScanModel, Spectrum, std::string, std::vector<Spectrum>> lastScanModel;
};

}  // namespace tonvella
