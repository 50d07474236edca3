#pragma once

#include <array>
#include <vector>

#include "tonvella/core/lut3d.h"
#include "tonvella/core/spline_curve.h"
#include "tonvella/profiles/spectrum.h"

namespace tonvella {

/// A colour paper: three layers, sensitive to red, green and blue, that form cyan, magenta and yellow dye.
///
/// A data sheet's curves tell what a densitometer reads, and each reading sees some of all three dyes. The medium works
/// back from those to the dye amounts, and so to the spectrum of the print. The fields are for reading.
class PrintMedium {
 public:
  SpectrumTriple sensitivities;
  SpectrumTriple dyeDensities;                 ///< of one unit of each
  std::array<SplineCurve, 3> densityCurves;    ///< red, green and blue density over log10 exposure, −3 to 0
  std::array<SplineCurve, 3> dyeAmountCurves;  ///< each layer's dye over its log10 exposure
  Spectrum minimumDensity;                     ///< of paper that was processed but not exposed
  Spectrum viewingLight;

  Vector3 whiteXYZ{};  ///< of that paper, under that light
  Vector3 blackXYZ{};  ///< of fully exposed paper

  /// From log2 of the layers' exposures to XYZ, with the paper's white adapted to D65 and its black at 0.
  LUT3D printLUT;

  /// Fits the dye amounts and fills the table.
  PrintMedium(const SpectrumTriple& logSensitivities, const SpectrumTriple& dyeDensities,
              std::array<SplineCurve, 3> densityCurves);

  /// The light that the print gives back where its layers had these linear exposures.
  Spectrum reflectedSpectrum(const Vector3& exposures, const Spectrum& light) const;

  /// The strength of lamp that suits the steep part of the red-sensitive layer's curve.
  double exposureScale() const;

 private:
  void fitDyeAmounts();
  void populateLUT();
};

/// Three papers, built by the first call. They never change, so any thread may read them.
const std::vector<PrintMedium>& builtInPrintMedia();

}  // namespace tonvella
