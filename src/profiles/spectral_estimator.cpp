/*
 * Estimates the transmittance spectrum of dyed film from three sensor responses. A grid of dye
 * mixtures is simulated first, and its responses are put into a KD tree in log2. An estimate
 * starts from the nearest mixture and adjusts its light until the sensor would see the input; a
 * table of such estimates then serves for quick lookups. The samples must be built before anything
 * is estimated or tabulated. The cache keeps to that order and shares the finished estimators
 * among callers with equal lights, sensors and dyes.
 */
#include "tonvella/profiles/spectral_estimator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "kd_tree.h"
#include "tonvella/profiles/spectral_functions.h"

namespace tonvella {
namespace {

constexpr double maxDyeAmount = 5;  // times the mid-scale amount
constexpr double flareFraction = 0.0075;
constexpr double logOfBlack = -32;

Vector3 toLog2(Vector3 values) {
  // Zero, negative numbers and NaN all become -32, since the logarithm has no finite value for
  // them and the tree needs finite points.
  for (double& value : values) value = value > 0 ? std::log2(value) : logOfBlack;
  return values;
}

bool isFinite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void require(bool condition, const std::string& problem) {
  if (!condition) throw std::invalid_argument("Unable to estimate spectra: " + problem);
}

/// The steps widen, because the responses change fastest where the dye is thin; dense dye drowns in flare.
std::vector<double> dyeAmountAxis() {
  std::vector<double> amounts;
  double amount = 0;
  while (amount <= maxDyeAmount) {
    amounts.push_back(amount);
    // The step is 0.02 at no dye, 0.036 at an amount of 1 and would be about 0.38 at 5.
    amount += 0.02 * std::pow(1.8, amount);
  }
  return amounts;
}

std::vector<Spectrum> transmittancesOf(const Spectrum& dye, const std::vector<double>& amounts) {
  std::vector<Spectrum> transmittances;
  transmittances.reserve(amounts.size());
  for (const double amount : amounts) transmittances.push_back(densityToTransmittance(dye * amount));
  return transmittances;
}

/// A wavelength belongs to a channel as far as the other two channels' dyes let it through.
SpectrumTriple channelWeightsOf(const SpectrumTriple& dyes) {
  const auto& [cyan, magenta, yellow] = dyes;
  const Spectrum red = densityToTransmittance(magenta + yellow);
  const Spectrum green = densityToTransmittance(yellow + cyan);
  const Spectrum blue = densityToTransmittance(cyan + magenta);
  const Spectrum total = red + green + blue;
  // At each wavelength the weights sum to 1: transmittances of 0.9, 0.45 and 0.15 total 1.5 and
  // give 0.6, 0.3 and 0.1. Bands cut with them therefore add up to the whole light again.
  return {red / total, green / total, blue / total};
}

}  // namespace

TriColorSpectralEstimator::TriColorSpectralEstimator(profiles::Illuminant illuminant, profiles::Sensor sensor,
                                                     profiles::TriColorDyeMedium dyeMedium)
    : illuminant(std::move(illuminant)), sensor(std::move(sensor)), dyeMedium(std::move(dyeMedium)) {
  // `this->` matters, because the parameter of the same name has already been moved from.
  require(this->sensor.spectralSensitivities.size() >= 3, "the sensor has fewer than three channels");
  spectrumLUT.init();
}

// Defined here, where `KDTree` is a complete type, as deleting the tree requires.
TriColorSpectralEstimator::~TriColorSpectralEstimator() = default;

Vector3 TriColorSpectralEstimator::responsesTo(const Spectrum& light) const {
  const std::vector<Spectrum>& curves = sensor.spectralSensitivities;
  return {dot(curves[0], light), dot(curves[1], light), dot(curves[2], light)};
}

Spectrum TriColorSpectralEstimator::dyeDensity(const Vector3& amounts) const {
  const auto& [cyan, magenta, yellow] = dyeMedium.channelMidDensities;
  return cyan * amounts[0] + magenta * amounts[1] + yellow * amounts[2];
}

void TriColorSpectralEstimator::measureResponses() {
  const Spectrum& light = illuminant.spectralDistribution;
  const auto throughGrey = [&](double amount) {
    return responsesTo(light * densityToTransmittance(dyeMedium.baseDensity + dyeDensity({amount, amount, amount})));
  };
  // Dark and white become the ends of the lookup tables' axes. White is the bare light, without
  // even the film's base.
  darkResponses = throughGrey(maxDyeAmount);
  midResponses = throughGrey(1);
  whiteResponses = responsesTo(light);
  logDarkResponses = toLog2(darkResponses);
  logMidResponses = toLog2(midResponses);
  logWhiteResponses = toLog2(whiteResponses);

  // A spare channel counts too: with NaN in it the sensor would not equal itself, and the cache never find it again.
  const auto isFiniteCurve = [&](const Spectrum& curve) { return std::isfinite(dot(curve, light)); };
  require(std::ranges::all_of(sensor.spectralSensitivities, isFiniteCurve) && isFinite(darkResponses),
          "a response is not finite");
  // Such a channel would have the logarithm of black as the upper end of its axis, leaving no
  // usable range below it.
  require(std::ranges::min(whiteResponses) > 0, "a channel sees no light");
}

void TriColorSpectralEstimator::sampleMixtures() {
  const std::vector<double> amounts = dyeAmountAxis();
  const int n = static_cast<int>(amounts.size());
  // Transmittances multiply, which spares every mixture its 44 powers of ten.
  const std::vector<Spectrum> cyan = transmittancesOf(dyeMedium.channelMidDensities[0], amounts);
  const std::vector<Spectrum> magenta = transmittancesOf(dyeMedium.channelMidDensities[1], amounts);
  const std::vector<Spectrum> yellow = transmittancesOf(dyeMedium.channelMidDensities[2], amounts);

  sampleAmounts.resize(n * n * n);
  samplePoints.resize(n * n * n);
  cv::parallel_for_(cv::Range(0, n * n), [&](const cv::Range& lines) {
    for (int line = lines.start; line < lines.end; ++line) {
      const int i = line / n;
      const int j = line % n;
      const Spectrum light = illuminant.spectralDistribution * cyan[i] * magenta[j];
      for (int k = 0; k < n; ++k) {
        sampleAmounts[line * n + k] = {amounts[i], amounts[j], amounts[k]};
        // Flare is added to the light of every mixture, which keeps dense ones from falling
        // towards black without limit.
        samplePoints[line * n + k] = toLog2(responsesTo(light * yellow[k] + flareLight));
      }
    }
  });
  require(std::ranges::all_of(samplePoints, isFinite), "a response is not finite");
}

void TriColorSpectralEstimator::buildSpectralSamples() {
  // The tree only views the sample points, so it has to go before they are resized. If a later
  // step throws, it stays null, and the estimating functions can tell.
  kdTree.reset();
  measureResponses();
  channelWeights = channelWeightsOf(dyeMedium.channelMidDensities);
  // Must be set before the mixtures are sampled, as they include it.
  flareLight = illuminant.spectralDistribution * flareFraction;

  printLine("Generating spectral samples...");
  sampleMixtures();
  printLine("Creating KD tree with ", samplePoints.size(), " points...");
  kdTree = std::make_unique<const KDTree>(samplePoints);
  printLine(" done.");
}

void TriColorSpectralEstimator::populateSpectrumLUT() {
  TONVELLA_EXPECT(kdTree != nullptr);
  const auto fillNode = [this](const Vector3& log, std::span<float> node) {
    // The axes are in log2, but the estimate takes linear responses.
    const Spectrum transmittance = estimateSpectrum({std::exp2(log[0]), std::exp2(log[1]), std::exp2(log[2])});
    std::copy(transmittance.begin(), transmittance.end(), node.begin());
  };
  spectrumLUT.populate(fillNode, logDarkResponses, logWhiteResponses);
}

Spectrum TriColorSpectralEstimator::estimateSpectrum(const Vector3& rgb) const {
  TONVELLA_EXPECT(kdTree != nullptr);
  const Spectrum& light = illuminant.spectralDistribution;
  // Distance in log2 compares ratios, so dark inputs are matched as carefully as bright ones.
  const Vector3& amounts = sampleAmounts[kdTree->nearest(toLog2(rgb))];
  const Spectrum nearest = flareLight + light * densityToTransmittance(dyeDensity(amounts));

  // Split that light into three bands, and find the gain for each that makes the sensor see the input.
  const SpectrumTriple bands{channelWeights[0] * nearest, channelWeights[1] * nearest, channelWeights[2] * nearest};
  Matrix3 gainsToResponses{};
  for (int band = 0; band < 3; ++band) {
    const Vector3 responses = responsesTo(bands[band]);
    // Rows are channels and columns are bands, so that this matrix times the gains gives the
    // responses.
    for (int channel = 0; channel < 3; ++channel) gainsToResponses[3 * channel + band] = responses[channel];
  }
  // An input equal to the sample's own responses gives gains of 1, and the nearest light remains
  // as it is.
  const Vector3 gains = multiplyMatrix3Vector(invertMatrix3(gainsToResponses), rgb);
  const Spectrum corrected = bands[0] * gains[0] + bands[1] * gains[1] + bands[2] * gains[2];

  const Spectrum transmittance = (corrected - flareLight) / light;
  // Where the light is zero the division gives infinity or NaN, and a singular matrix can do the
  // same everywhere; all of that becomes 0.
  return transmittance.map([](double sample) { return std::isfinite(sample) && sample > 0 ? sample : 0; });
}

TriColorSpectralEstimatorCache& TriColorSpectralEstimatorCache::instance() {
  static TriColorSpectralEstimatorCache cache;
  return cache;
}

TriColorSpectralEstimatorCache::Entry TriColorSpectralEstimatorCache::find(
    const profiles::Illuminant& illuminant, const profiles::Sensor& sensor,
    const profiles::TriColorDyeMedium& dyeMedium) {
  const auto found = std::ranges::find_if(estimators, [&](const Entry& entry) {
    // Compares whole profiles by value, so equal copies find the same estimator.
    return entry->illuminant == illuminant && entry->sensor == sensor && entry->dyeMedium == dyeMedium;
  });
  if (found == estimators.end()) return nullptr;
  // Moves the entry to the front and those before it back by one: A, B, C becomes C, A, B when C
  // is found. The last entry is thus the one unused for longest. The caller must hold the lock.
  std::rotate(estimators.begin(), found, std::next(found));
  return estimators.front();
}

void TriColorSpectralEstimatorCache::add(const Entry& estimator) {
  estimators.insert(estimators.begin(), estimator);
  // Gives up only the cache's share; an estimator still in use elsewhere lives on.
  if (estimators.size() > capacity) estimators.pop_back();
}

TriColorSpectralEstimatorCache::Entry TriColorSpectralEstimatorCache::getSpectralEstimator(
    const profiles::Illuminant& illuminant, const profiles::Sensor& sensor,
    const profiles::TriColorDyeMedium& dyeMedium) {
  // Held during the calculation too, so a second request for the same profiles waits and then
  // finds the result. Requests for other profiles wait as well.
  const std::lock_guard lock(mutex);
  if (Entry cached = find(illuminant, sensor, dyeMedium)) return cached;

  printLine("Calculating new profile...");
  const auto estimator = std::make_shared<TriColorSpectralEstimator>(illuminant, sensor, dyeMedium);
  estimator->buildSpectralSamples();
  estimator->populateSpectrumLUT();
  // Added only when complete, so an exception in either step leaves nothing unfinished in the
  // cache.
  add(estimator);
  return estimator;
}

}  // namespace tonvella
