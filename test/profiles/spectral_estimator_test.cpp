/*
 * Runs the estimator in a circle: a known dye mixture becomes a film transmittance, the sensor's
 * view of it becomes three exposures, and the estimated spectrum must lead back to the same
 * exposures. The fixture holds the light, sensor and medium, and fromCache uses them as they are
 * at the time of the call, so tests change a member and ask again. The other tests cover the
 * cache, which shares finished estimators between equal profiles, and the refusal of profiles that
 * cannot measure anything.
 */
#include "tonvella/profiles/spectral_estimator.h"

#include <future>

#include "spectra.h"
#include "tonvella/profiles/spectral_functions.h"
#include "tonvella/profiles/system_profile_registry.h"

namespace tonvella::test {
namespace {

using namespace profiles;

/// Building an estimator is slow under the sanitizers, so one test asks all there is to ask of a complete one.
class SpectralEstimator : public testing::Test {
 protected:
  TriColorSpectralEstimatorCache::Entry fromCache() const {
    return TriColorSpectralEstimatorCache::instance().getSpectralEstimator(light, sensor, medium);
  }

  Spectrum mixture(const Vector3& amounts) const {
    // Densities add up where transmittances multiply, so the dyes are summed before the
    // conversion. The base density of the medium is left out.
    const auto& [cyan, magenta, yellow] = medium.channelMidDensities;
    return densityToTransmittance(cyan * amounts[0] + magenta * amounts[1] + yellow * amounts[2]);
  }

  /// log2 of what the sensor sees through a film, flare included.
  Vector3 logSeenThrough(const Spectrum& transmittance) const {
    // The added flare also keeps the logarithm finite when the film lets nothing through.
    const Spectrum seen = light.spectralDistribution * (transmittance + 0.0075);
    const auto channel = [&](int c) { return std::log2(dot(sensor.spectralSensitivities[c], seen)); };
    return {channel(0), channel(1), channel(2)};
  }

  // Many spectra give the same three exposures, so matching these is not enough and the shape is
  // compared as well. The estimator takes linear exposures, hence exp2, while its table is looked
  // up by their logarithms.
  void expectToRecover(const TriColorSpectralEstimator& estimator, const Spectrum& film) const {
    const Vector3 log = logSeenThrough(film);
    const Spectrum estimate = estimator.estimateSpectrum({std::exp2(log[0]), std::exp2(log[1]), std::exp2(log[2])});
    EXPECT_THAT(logSeenThrough(estimate), AllNear(log, 1e-9));
    // Half a step of the amounts moves a transmittance by up to 0.02. D50 has no light at 790 nm.
    for (int k = 0; k < 43; ++k) EXPECT_NEAR(estimate[k], film[k], 0.02) << Spectrum::wavelength(k) << " nm";
    EXPECT_EQ(estimate[43], 0);

    Spectrum tabulated;
    estimator.spectrumLUT.lookup(log, tabulated);
    EXPECT_THAT(logSeenThrough(tabulated), AllNear(log, 0.01));  // what a chord over a quarter stop is off by
  }

  Illuminant light = SystemProfileRegistry::instance()->getIlluminant(ids::incandescentD50);
  Sensor sensor = SystemProfileRegistry::instance()->getSensor(ids::standardCamera);
  TriColorDyeMedium medium;
};

TEST_F(SpectralEstimator, IsBuiltOnceAndRecoversDyeMixtures) {
  TriColorSpectralEstimatorCache::Entry estimator;
  const std::string printed = printedBy([&] {
    // Both threads ask for the same missing entry at about the same time. One must build it and
    // the other wait for it, or the messages would be printed twice. Calling get inside the block
    // makes sure the rival has finished before the capture ends.
    auto rival = std::async(std::launch::async, [this] { return fromCache(); });
    estimator = fromCache();
    EXPECT_EQ(rival.get(), estimator);
  });
  EXPECT_EQ(printed,
            "Calculating new profile...\nGenerating spectral samples...\n"
            "Creating KD tree with 571787 points...\n done.\n");

  const Json& reference = referenceColours()["intermediates"]["ra4AtDefaults"];
  EXPECT_THAT(estimator->spectrumLUT.minimums, AllNear(reference["inputLutMinimums"].get<Vector3>(), 1e-4));
  EXPECT_THAT(estimator->spectrumLUT.maximums, AllNear(reference["inputLutMaximums"].get<Vector3>(), 1e-6));

  for (const Vector3& amounts : {Vector3{0.1, 0.1, 0.1}, {1, 1, 1}, {0.3, 1.2, 0.7}, {2, 0.25, 1.5}, {0.5, 2, 0.1}}) {
    SCOPED_TRACE(testing::PrintToString(amounts));
    expectToRecover(*estimator, mixture(amounts));
  }

  // Zero has no finite logarithm and the other two are no exposures at all. Each gives an empty
  // spectrum instead of an exception.
  for (const Vector3& unusable : {Vector3{0, 0, 0}, {notANumber, 1, 1}, {infinity, 1, 1}}) {
    EXPECT_EQ(estimator->estimateSpectrum(unusable), Spectrum());
  }
  EXPECT_TRUE(cv::checkRange(estimator->spectrumLUT.table, true, nullptr, 0));

  // The identifier stays the same and only the curve changes. A cache that went by identifier
  // would return the finished estimator and nothing would throw.
  light.spectralDistribution = Spectrum();
  EXPECT_THROW(fromCache(), std::invalid_argument) << "a light with the same identifier is another light";
}

TEST_F(SpectralEstimator, KeepsOnlyTheLastUsedForEqualProfiles) {
  TriColorSpectralEstimatorCache cache(2);
  const auto litBy = [&](double brightness) {
    Illuminant dimmer = light;
    // The curve is assigned directly because the constructor of Illuminant would scale it back to
    // its peak and make all these lights equal.
    dimmer.spectralDistribution = light.spectralDistribution * brightness;
    return dimmer;
  };
  const auto estimatorFor = [&](const Illuminant& illuminant) {
    // A weak pointer does not keep the estimator alive, so it expires as soon as the cache lets
    // go.
    return std::weak_ptr(cache.getSpectralEstimator(illuminant, sensor, medium));
  };
  // Asking is itself a use: it moves the entry to the front or builds it and may push another out.
  const auto builds = [&](const Illuminant& illuminant) {
    return printedBy([&] { estimatorFor(illuminant); }).starts_with("Calculating new profile");
  };

  const std::weak_ptr first = estimatorFor(litBy(1));
  const std::weak_ptr second = estimatorFor(litBy(0.999));
  // This use makes 0.999 the oldest of the two entries, so the request for 0.998 drops that one
  // and not the first. Asking for 1 again then leaves 0.998 as the oldest, which goes when 0.999
  // is rebuilt.
  EXPECT_EQ(estimatorFor(litBy(1)).lock(), first.lock()) << "an equal light, as another object";
  EXPECT_TRUE(builds(litBy(0.998)));
  EXPECT_TRUE(second.expired()) << "the least recently used goes, and nothing holds it";
  EXPECT_FALSE(builds(litBy(1)));
  EXPECT_TRUE(builds(litBy(0.999)));
  EXPECT_FALSE(first.expired());
}

TEST_F(SpectralEstimator, RefusesProfilesThatMeasureNothing) {
  const auto expectRefusal = [this](const std::string& reason) {
    EXPECT_THAT([this] { fromCache(); }, ThrowsMessage<std::invalid_argument>(HasSubstr(reason)));
  };
  const Spectrum daylight = light.spectralDistribution;
  light.spectralDistribution = Spectrum();
  expectRefusal("no light");
  for (const double wild : {notANumber, infinity}) {
    // The other samples are still zero from the step before, yet the refusal names the wild sample
    // and not the missing light.
    light.spectralDistribution[20] = wild;
    expectRefusal("not finite");
  }

  // With a good light back in place, the refusals below can only come from the sensor.
  light.spectralDistribution = daylight;
  // This is a fourth curve, beyond the three channels, and it is checked all the same.
  sensor.spectralSensitivities.emplace_back(notANumber);
  expectRefusal("not finite");
  // Shrinking to two also removes the NaN curve, which leaves the number of channels as the only
  // reason.
  sensor.spectralSensitivities.resize(2);
  expectRefusal("fewer than three channels");
}

}  // namespace
}  // namespace tonvella::test
