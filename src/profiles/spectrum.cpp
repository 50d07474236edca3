/*
 * Fills, searches and stores spectra that have a fixed number of samples at fixed wavelengths.
 * Input of another length is either rejected, as in the constructor and in from_json, or fitted to
 * the range by spectrumFromSamples.
 */
#include "tonvella/profiles/spectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tonvella {

Spectrum::Spectrum(const std::vector<double>& points) {
  // The copy below doesn't resize its target, so the sizes must agree first.
  if (points.size() != samples.size()) throw "Incorrect number of points";
  std::copy(points.begin(), points.end(), samples.begin());
}

double Spectrum::max() const {
  // This is lowest() and not min(), which is the smallest positive number and would be wrong for a
  // spectrum of negative samples. fmax passes over NaN samples.
  double highest = std::numeric_limits<double>::lowest();
  for (const double sample : samples) highest = std::fmax(highest, sample);
  return highest;
}

double Spectrum::min() const {
  double lowest = std::numeric_limits<double>::max();
  for (const double sample : samples) lowest = std::fmin(lowest, sample);
  return lowest;
}

Spectrum spectrumFromSamples(int start, const std::vector<double>& samples) {
  TONVELLA_EXPECT(!samples.empty());
  // Counted in whole steps, so the samples must be Spectrum::interval apart.
  const int offset = (start - Spectrum::firstWavelength) / Spectrum::interval;
  const int last = static_cast<int>(samples.size()) - 1;
  Spectrum result;
  // Beyond either end the nearest sample is repeated. With an offset of 2, results 0 to 2 take
  // samples[0] and result 3 takes samples[1].
  for (int k = 0; k < Spectrum::sampleCount; ++k) result[k] = samples[std::clamp(k - offset, 0, last)];
  return result;
}

void to_json(Json& json, const Spectrum& spectrum) {
  json = {{"start", Spectrum::firstWavelength}, {"interval", Spectrum::interval}};
  json["points"] = Json::array_t(spectrum.begin(), spectrum.end());
}

void from_json(const Json& json, Spectrum& spectrum) {
  const auto points = json.find("points");
  // On a mismatch the spectrum keeps its earlier values. The start and interval that to_json
  // writes aren't read back.
  if (points == json.end() || !points->is_array() || points->size() != Spectrum::sampleCount) {
    printLine("Warning: Unable to load curve points array, since it is missing or not the correct size.");
    return;
  }
  Spectrum::Samples samples{};
  tryLoadField(json, "points", samples);
  spectrum = Spectrum(samples);
}

}  // namespace tonvella
