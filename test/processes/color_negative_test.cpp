/*
 * Checks the colour negative process from its fit up to finished prints. Most tests set fields and
 * profiles on a ColorNegativeProcess2023, then either develop flat patches and compare the
 * colours, or call setUp and judge by the printed text whether a new fit was made. A fit announces
 * itself with "Mean error 9", so an empty print means that the stored one was used again. Set-up
 * also chooses the sensor from the make in the format, which is why several tests set up once
 * before they change a profile.
 */
#include <cmath>
#include <functional>

#include "processes/developing.h"
#include "tonvella/processes/color_negative_process_2023.h"
#include "tonvella/profiles/spectral_functions.h"
#include "tonvella/profiles/system_profile_registry.h"

namespace tonvella::test {
namespace {

namespace ids = profiles::ids;
using testing::Each;
using testing::Gt;
using Change = std::function<void(ColorNegativeProcess2023&)>;

const profiles::SystemProfileRegistry& registry() { return *profiles::SystemProfileRegistry::instance(); }

// Flattens the nested JSON rows into one list, row after row, so that a matrix can be compared
// figure by figure.
auto MatchesRows(const Json& rows) {
  std::vector<double> figures;
  for (const Json& row : rows) figures.insert(figures.end(), row.begin(), row.end());
  return AllNear(figures, 1e-5);
}

TEST(ColorNegative, FitMatchesTheReferenceModel) {
  const Json& reference = referenceColours()["intermediates"]["colorNegativeAtDefaults"];
  ColorNegativeProcess2023 process;
  const std::string printed = setUp(process);
  // The figure is read from the printed text: std::stod starts right after the label and stops at
  // the first character that cannot belong to a number.
  const std::string label = "Mean error 9: ";
  EXPECT_NEAR(std::stod(printed.substr(printed.find(label) + label.size())), reference["meanError9"], 1e-8);
  // Reads the program that setUp above left current, so no other set-up may come between the two.
  EXPECT_THAT(uniformValues("dMin", 3), AllNear(reference["dMin"].get<Vector3>(), 1e-5));

  const ColorNegativeFit fit = fitColorTransforms(process.filmProfile, process.illuminant, process.sensor, {});
  EXPECT_THAT(fit.dyePrintingDensities, MatchesRows(reference["dyePrintingDensities"]));
  EXPECT_THAT(fit.xd2pdLinear, MatchesRows(reference["xd2pdLinear"]));
}

/// What a raw file holds for these amounts of dye, when it is exposed so that the film base reads as is assumed.
Vector3 scanOf(const Vector3& amounts, const ColorNegativeProcess2023& process, const ImageFormat& format) {
  const auto& [cyan, magenta, yellow] = process.filmProfile.dyeDensities;
  // Densities of stacked dyes add up, so the amounts are weighted and summed before the one
  // conversion to transmittance.
  const Spectrum dyes = densityToTransmittance(cyan * amounts[0] + magenta * amounts[1] + yellow * amounts[2]);
  const Spectrum& light = process.illuminant.spectralDistribution;
  const Spectrum throughBase = light * densityToTransmittance(process.filmProfile.baseDensity);
  Vector3 passed{};
  for (int c = 0; c < 3; ++c) {
    const Spectrum& channel = process.sensor.spectralSensitivities[c];
    // Each channel is measured relative to the bare base. With no dye the quotient is 1 and the
    // channel holds exp2(-0.2), about 0.87; dye can only lower it from there.
    passed[c] = std::exp2(-0.2) * dot(channel, throughBase * dyes) / dot(channel, throughBase);
  }

  const Matrix3 toCamera = format.interpolatedColorSpaceRecord(xyzToXY(spectrumToXYZ(light))).xyzToCameraMatrix();
  // The order of the factors decides where the film's losses apply. For the standard camera they
  // scale the vector before the camera matrix mixes it; for a real camera they scale the camera's
  // own channels afterwards. Swapping the two would give a different scan, as a diagonal matrix
  // does not commute with a full one.
  const Matrix3 baseToScan = process.sensor.id == ids::standardCamera
                                 ? multiplyMatrix3(toCamera, diagonalMatrix3(passed))
                                 : multiplyMatrix3(diagonalMatrix3(passed), toCamera);
  return multiplyMatrix3Vector(baseToScan, {1.0, 0.9, 0.5});
}

TEST(ColorNegative, PrintsANegativeAlikeWhateverCameraAndLightScannedIt) {
  const auto print = [](const char* film, const char* sensor, const char* light) {
    ColorNegativeProcess2023 process;
    process.filmProfile = registry().getColorNegativeFilm(film);
    process.sensor = registry().getSensor(sensor);
    process.illuminant = registry().getIlluminant(light);
    // scanOf adds no flare, so the correction is set to 0 here; its default of 0.01 would take
    // away something that the scan does not contain.
    process.fieldValues = {
        {"exposure", 0.2}, {"yellowFilter", 0}, {"magentaFilter", 0}, {"scanningFlareCorrection", 0}};
    std::vector<Vector3> scan;
    for (const Vector3& amounts : {Vector3{0.7, 0.6, 0.7}, {0.9, 0.5, 0.5}, {0.6, 0.8, 0.6}, {0.6, 0.6, 1.0}}) {
      scan.push_back(scanOf(amounts, process, rawFormat()));
    }
    return developPatches(process, scan, rawFormat());
  };
  for (const char* film : {ids::kodakPortra400, ids::kodakGold200, ids::kodakVision500T}) {
    const std::vector<Vector3> expected = print(film, ids::standardCamera, ids::negativeSupplyCRI95);
    // Guards the comparison below: prints that had all turned out the same grey would agree
    // between rigs and pass. Patch 1 has the most cyan dye, 0.9 against 0.5 of the others, and has
    // to come out clearly red.
    ASSERT_GT(expected[1][0], expected[1][2] + 0.2) << "cyan dye prints red";
    for (const auto& rig : {std::pair{ids::sonyCamera, ids::negativeSupplyCRI99},
                            {ids::canonCamera, ids::warmIncandescent},
                            {ids::nikonCamera, ids::rgbLEDScreen}}) {
      // The scan is made anew with this rig's own light and sensor, so the raw figures differ
      // between rigs while the dye amounts stay the same.
      const std::vector<Vector3> colors = print(film, rig.first, rig.second);
      for (std::size_t i = 0; i < colors.size(); ++i) EXPECT_THAT(colors[i], AllNear(expected[i], 0.01)) << film << i;
    }
  }
}

TEST(ColorNegative, PrintsDenseFilmAsWhite) {
  // The two makes lead to different sensors, Standard Camera and Sony Camera, and so to both ways
  // in which scanOf above orders its matrices.
  for (const char* make : {"", "sony"}) {
    ColorNegativeProcess2023 process;
    // The rows run from very dark to impossible: the last three hold zeros or negative readings,
    // which have no finite logarithm and still have to end up as white.
    const std::vector<Vector3> dense{{0.01, 0.01, 0.005}, {1e-3, 1e-3, 1e-3}, {1e-2, 1e-4, 0}, {0, 0, 0}, {-1, -1, -1}};
    EXPECT_THAT(developPatches(process, dense, rawFormat(make)), Each(Each(Gt(0.97)))) << make;
  }
}

TEST(ColorNegative, RecoveryDrawsNoRimWhereTheFlareEmptiesALayer) {
  std::vector<Vector3> brighterAndBrighterRed(200);
  // Red falls by a fortieth of a stop per patch, from 0.1 to about 0.0032 at patch 199, while
  // green and blue stay put. Less light in the scan means a denser negative and thus a brighter
  // scene.
  for (int i = 0; i < 200; ++i) brighterAndBrighterRed[i] = {0.1 * std::exp2(-i / 40.0), 0.08, 0.05};
  ColorNegativeProcess2023 process;
  process.fieldValues = {{"highlightRecovery", 0.7}, {"scanningFlareCorrection", 0.05}};
  const std::vector<Vector3> prints = developPatches(process, brighterAndBrighterRed, rawFormat("sony"));
  // Compares the green of neighbouring prints. The input changes so little per patch that a step
  // above 0.02 would show as an edge in a smooth gradient.
  for (int i = 1; i < 200; ++i) EXPECT_NEAR(prints[i][1], prints[i - 1][1], 0.02) << i;
}

TEST(ColorNegative, SkipsTheLowestContrast) {
  const auto shadowAt = [](double contrast) {
    ColorNegativeProcess2023 process;
    process.fieldValues["contrast"] = contrast;
    return developPatches(process, {{0.8, 0.6, 0.5}})[0];
  };
  // A contrast of exactly -1 prints like 0, whereas -0.99 lifts the shadow by more than 0.05. The
  // second check shows that the field does work just above -1, so the first cannot pass merely
  // because contrast has no effect.
  EXPECT_THAT(shadowAt(-1), AllNear(shadowAt(0), 0.001));
  EXPECT_GT(shadowAt(-0.99)[1], shadowAt(0)[1] + 0.05);
}

TEST(ColorNegative, ChoosesASensorByMakeOnceAndAnnouncesIt) {
  // Makes are matched with regard to case: "fujifilm" finds the Fuji camera, "Fujifilm" falls back
  // to the standard one.
  for (const auto& c : {std::pair{"sony", "Sony Camera"},
                        {"nikon", "Nikon Camera"},
                        {"canon", "Canon Camera"},
                        {"fujifilm", "Fuji Camera"},
                        {"pentax", "Pentax Camera"},
                        {"apple", "iPhone Camera"},
                        {"Fujifilm", "Standard Camera"},
                        {"", "Standard Camera"}}) {
    ColorNegativeProcess2023 process;
    int changes = 0;
    process.onChange->connect([&] { ++changes; });
    setUp(process, rawFormat(c.first));
    // The second make must change nothing, because the sensor was already chosen. For "sony" the
    // name stays "Sony Camera" and the count stays 1.
    setUp(process, rawFormat("nikon"));
    EXPECT_EQ(process.sensor.name, c.second);
    EXPECT_EQ(changes, 1);
  }
}

TEST(ColorNegative, RefitsForChangedProfilesOrCalibrationAndForNothingElse) {
  ColorNegativeProcess2023 process;
  ImageFormat format = rawFormat("canon");
  // The changes pile up on one process, so each is judged against the state that the one before it
  // left. The last alters the format instead of the process, hence its capture by reference.
  const std::vector<Change> changes{
      [](auto& p) { p.filmProfile.baseDensity[20] += 0.1; },
      [](auto& p) { p.filmProfile.dyeDensities[1][20] += 0.1; },
      [](auto& p) { p.illuminant.spectralDistribution[20] += 0.1; },
      [](auto& p) { p.sensor.spectralSensitivities[2][10] += 0.01; },
      [](auto& p) { p.sensor.id = ids::standardCamera; },
      [&](auto& /*p*/) { format.colorSpaceRecords[1].cm[0][0] += 0.1; },
  };
  // Gets the choice of sensor and the first fit out of the way, so that a later fit can only come
  // from the change under test.
  setUp(process, format);
  for (const Change& change : changes) {
    change(process);
    EXPECT_THAT(setUp(process, format), HasSubstr("Mean error 9")) << &change - changes.data();
    // Exposure is no part of the fit, and a clone takes the fit along: together they must print
    // nothing.
    process.adjustField("exposure", 1);
    EXPECT_THAT(setUp(*process.clone(), format), IsEmpty());
  }
}

TEST(ColorNegative, StandsInForMissingProfiles) {
  const cv::Mat source = noisyPicture({8, 8}, 0.5, 0.05);
  ColorNegativeProcess2023 complete;
  ColorNegativeProcess2023 process;
  process.illuminant = {};
  process.filmProfile = {};
  // Two curves are one too few for three channels. The sensor keeps its id, so only the number of
  // curves gives it away.
  process.sensor = registry().getSensor(ids::sonyCamera);
  process.sensor.spectralSensitivities.resize(2);
  EXPECT_THAT(setUp(process), HasSubstr("fewer than three curves"));
  // The warning comes once; a second set-up with the same incomplete profiles stays silent.
  EXPECT_THAT(setUp(process), IsEmpty());
  EXPECT_EQ(largestDifference(develop(process, source), develop(complete, source)), 0);
  EXPECT_EQ(process.sensor.id, ids::sonyCamera) << "the stored choice stays";
}

TEST(ColorNegative, RefusesSpectraThatCannotTellTheDyesApart) {
  // Some damages leave no finite figures, others leave nothing to solve: two equal sensor curves
  // cannot separate two dyes, and a base density of 1e300 transmits 10 to the power of -1e300,
  // which rounds to zero.
  const std::vector<Change> damages{
      [](auto& p) { p.illuminant.spectralDistribution = Spectrum(); },
      [](auto& p) { p.illuminant.spectralDistribution[20] = NAN; },
      [](auto& p) { p.sensor.spectralSensitivities[1] = Spectrum(); },
      [](auto& p) { p.sensor.spectralSensitivities[1] = p.sensor.spectralSensitivities[0]; },
      [](auto& p) { p.filmProfile.baseDensity[20] = NAN; },
      [](auto& p) { p.filmProfile.baseDensity = Spectrum(1e300); },
      [](auto& p) { p.filmProfile.dyeDensities = {}; },
  };
  for (const Change& damage : damages) {
    ColorNegativeProcess2023 process;
    // A good fit exists before the damage, so the test also shows that the process does not
    // quietly go on with the old one.
    setUp(process, rawFormat());
    damage(process);
    // The second attempt catches a failed fit that was remembered as done: it would then no longer
    // throw.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_THROW(setUp(process, rawFormat()), std::invalid_argument) << &damage - damages.data();
    }
  }
}

}  // namespace
}  // namespace tonvella::test
