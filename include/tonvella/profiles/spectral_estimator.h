#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "tonvella/core/lut3d.h"
#include "tonvella/profiles/illuminant.h"
#include "tonvella/profiles/sensor.h"
#include "tonvella/profiles/tri_color_dye_medium.h"

namespace tonvella {

class KDTree;

/// Recovers a film's transmittance spectrum from the three values that a sensor saw through it.
///
/// Three numbers can't fix a spectrum, but three dyes can: the estimate is the dye mixture that looks most like the
/// input, corrected until it looks exactly like it. Once built, an estimator may be read from any number of threads.
class TriColorSpectralEstimator {
 public:
  const profiles::Illuminant illuminant;
  const profiles::Sensor sensor;
  const profiles::TriColorDyeMedium dyeMedium;

  Vector3 darkResponses{};   ///< through the base and the densest mixture
  Vector3 midResponses{};    ///< through the base and the mid-scale mixture
  Vector3 whiteResponses{};  ///< to the bare light
  /// log2 of the above; −32 for a response of 0 or less.
  Vector3 logDarkResponses{};
  Vector3 logMidResponses{};
  Vector3 logWhiteResponses{};

  Spectrum flareLight;            ///< what reaches the sensor past the dyes
  SpectrumTriple channelWeights;  ///< each channel's share of a wavelength; they sum to 1

  /// `estimateSpectrum` over log2 of the channel values, from `logDarkResponses` to `logWhiteResponses`.
  LUT3D spectrumLUT{64, Spectrum::sampleCount};

  /// Throws `std::invalid_argument` for a sensor with fewer than three channels.
  TriColorSpectralEstimator(profiles::Illuminant illuminant, profiles::Sensor sensor,
                            profiles::TriColorDyeMedium dyeMedium);
  ~TriColorSpectralEstimator();

  /// Fills all but the table. Throws `std::invalid_argument` if a channel sees no light or a response is not finite.
  void buildSpectralSamples();
  /// Fills the table, once the samples are built.
  void populateSpectrumLUT();

  /// The transmittance for linear channel values, once the samples are built. Every sample is finite and at least 0.
  /// Unless one had to be raised to 0, the sensor's response to flare + light × transmittance is the input.
  Spectrum estimateSpectrum(const Vector3& rgb) const;

 private:
  Vector3 responsesTo(const Spectrum& light) const;
  Spectrum dyeDensity(const Vector3& amounts) const;
  void measureResponses();
  void sampleMixtures();

  std::vector<Vector3> sampleAmounts;  ///< cyan, magenta and yellow of each sampled mixture
  std::vector<Vector3> samplePoints;   ///< log2 of the responses to it
  std::unique_ptr<const KDTree> kdTree;
};

/// Keeps the estimators that were last asked for: each takes about 80 MB and more than a CPU-second to build, and a
/// folder from elsewhere may bring a light of its own in every process file.
class TriColorSpectralEstimatorCache {
 public:
  using Entry = std::shared_ptr<const TriColorSpectralEstimator>;

  /// Enough for a few lights and sensors that a photographer moves between.
  static constexpr std::size_t defaultCapacity = 4;

  static TriColorSpectralEstimatorCache& instance();

  explicit TriColorSpectralEstimatorCache(std::size_t capacity = defaultCapacity) : capacity(capacity) {}

  /// The complete estimator for profiles equal to these in every field. Callers wait for each other, so that none is
  /// built twice. If building throws, nothing is kept. The least recently used beyond the capacity is let go of, and
  /// lives on only for those who still hold it.
  Entry getSpectralEstimator(const profiles::Illuminant& illuminant, const profiles::Sensor& sensor,
                             const profiles::TriColorDyeMedium& dyeMedium);

 private:
  // Both need the mutex held.
  Entry find(const profiles::Illuminant& illuminant, const profiles::Sensor& sensor,
             const profiles::TriColorDyeMedium& dyeMedium);
  void add(const Entry& estimator);

  const std::size_t capacity;
  std::mutex mutex;
  std::vector<Entry> estimators;  ///< the most recently used first
};

}  // namespace tonvella
