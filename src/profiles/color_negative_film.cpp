/*
 * Fits typical dye spectra to a particular negative film. The mid-scale neutral density less the
 * base density shows where that film's three dyes peak, and each typical dye is moved along the
 * wavelengths until its peak agrees. The outcome is derived data that is not written to JSON, so
 * it has to be calculated again whenever the grade or either density changes, as the constructor
 * and the loading of properties both do.
 */
#include "tonvella/profiles/color_negative_film.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include <boost/math/interpolators/cardinal_cubic_b_spline.hpp>

#include "data/film_dyes.h"
#include "tonvella/profiles/spectral_functions.h"

namespace tonvella::profiles {
namespace {

using Spline = boost::math::interpolators::cardinal_cubic_b_spline<double>;

/// Where one dye's peak is looked for, in nm.
struct PeakWindow {
  int start;
  int width;
};

// In the order of the dye tables, since one index selects both the window and the dye. The end is
// excluded: the first window covers 680 to 729 nm.
constexpr std::array<PeakWindow, 3> peakWindows{{{680, 50}, {540, 30}, {440, 30}}};

Spline splineThrough(const Spectrum& spectrum) {
  return {spectrum.begin(), spectrum.end(), Spectrum::firstWavelength, Spectrum::interval};
}

/// To the whole nanometre; of equal values, the shortest wavelength.
int findSplinePeak(const Spline& spline, const PeakWindow& window) {
  int peak = window.start;
  double highest = spline(peak);
  // The highest value may lie at an end of the window: a curve that still rises at 729 nm gives
  // 729.
  for (int wavelength = window.start + 1; wavelength < window.start + window.width; ++wavelength) {
    if (const double value = spline(wavelength); value > highest) {
      peak = wavelength;
      highest = value;
    }
  }
  return peak;
}

/// The curve moved towards longer wavelengths, on a grid of 1 nm. It is level where the move leaves a gap.
Spline shifted(const Spline& spline, int shift) {
  constexpr int first = Spectrum::firstWavelength;
  constexpr int last = Spectrum::lastWavelength;
  std::array<double, last - first + 1> samples{};
  for (int wavelength = first; wavelength <= last; ++wavelength) {
    // With a shift of 10, the sample at 550 nm is the old value at 540. Clamping keeps the spline
    // from being evaluated beyond its ends. A negative shift moves the curve the other way, and
    // the level part is then at the long end.
    samples[wavelength - first] = spline(std::clamp(wavelength - shift, first, last));
  }
  return {samples.begin(), samples.end(), first, 1};
}

/// A spline refuses NaN, which a stored film can hold.
Spectrum withoutNaN(const Spectrum& spectrum) {
  return spectrum.map([](double sample) { return std::isnan(sample) ? 0 : sample; });
}

void printPeaks(std::string_view label, const std::array<int, 3>& peaks) {
  printLine(label, peaks[0], ", ", peaks[1], ", ", peaks[2]);
}

}  // namespace

SpectrumTriple consumerDyeDensities() {
  SpectrumTriple dyes = data::spectra(data::consumerDyes);
  for (Spectrum& dye : dyes) dye = normalizedToPeak(dye);
  return dyes;
}

SpectrumTriple proDyeDensities() {
  constexpr double lift = 0.03;  // takes up most of the table's dips below zero
  SpectrumTriple dyes = data::spectra(data::proDyes);
  // The lift goes in before the scaling, so that the peak still ends up at 1 and not above it.
  for (Spectrum& dye : dyes) dye = normalizedToPeak(dye + lift);
  return dyes;
}

ColorNegativeFilm::ColorNegativeFilm(std::string id, std::string name, std::string shortName, std::string description,
                                     std::int32_t iso, ColorBalance colorBalance, Grade grade,
                                     const Spectrum& baseDensity, const Spectrum& midScaleNeutralDensity)
    : BaseProfile(std::move(id), std::move(name), std::move(shortName), std::move(description)),
      baseDensity(baseDensity),
      midScaleNeutralDensity(midScaleNeutralDensity),
      colorBalance(colorBalance),
      iso(iso),
      grade(grade) {
  // Needs the grade, both densities and, for the log, the name, all of which are initialised
  // before the body runs.
  dyeDensities = calibrateDyeDensities();
}

SpectrumTriple ColorNegativeFilm::calibrateDyeDensities() const {
  SpectrumTriple dyes = grade == Grade::pro ? proDyeDensities() : consumerDyeDensities();
  const Spline neutral = splineThrough(withoutNaN(midScaleNeutralDensity - baseDensity));

  std::array<int, 3> midPeaks{};
  std::array<int, 3> dyePeaks{};
  std::array<int, 3> calibratedPeaks{};
  for (int c = 0; c < 3; ++c) {
    const Spline typical = splineThrough(dyes[c]);
    midPeaks[c] = findSplinePeak(neutral, peakWindows[c]);
    dyePeaks[c] = findSplinePeak(typical, peakWindows[c]);
    // If the neutral peaks at 700 nm and the typical dye at 690, the dye moves by +10.
    const Spline calibrated = shifted(typical, midPeaks[c] - dyePeaks[c]);
    // Measured again for the log alone; nothing is corrected by it.
    calibratedPeaks[c] = findSplinePeak(calibrated, peakWindows[c]);
    // Back on the grid of `Spectrum`, where a peak that lies between two grid wavelengths is no
    // longer a sample itself.
    dyes[c] = Spectrum::sampled(calibrated);
  }

  printLine("Film name: ", name);
  printPeaks("Midscale peaks: ", midPeaks);
  printPeaks("Dye peaks: ", dyePeaks);
  printPeaks("Calibrated dye peaks: ", calibratedPeaks);
  return dyes;
}

Json ColorNegativeFilm::propertiesToJson() const {
  return {{"baseDensity", baseDensity},
          {"midScaleNeutralDensity", midScaleNeutralDensity},
          {"colorBalance", colorBalance},
          {"iso", iso},
          {"grade", grade}};
}

bool ColorNegativeFilm::applyProperties(const Json& properties) {
  tryLoadField(properties, "baseDensity", baseDensity);
  tryLoadField(properties, "midScaleNeutralDensity", midScaleNeutralDensity);
  tryLoadField(properties, "colorBalance", colorBalance);
  tryLoadField(properties, "iso", iso);
  tryLoadField(properties, "grade", grade);
  // Must follow the loads above, because it reads three of the fields. Their results are ignored,
  // so a profile that lacks some of them is still accepted.
  dyeDensities = calibrateDyeDensities();
  return true;
}

}  // namespace tonvella::profiles
