// Building the RA-4 tables takes seconds, and every test is a process of its own: keep those that need them few.
#include <cmath>

#include "processes/developing.h"
#include "support/dng_writer.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/raw_loader.h"
#include "tonvella/processes/print_medium.h"
#include "tonvella/profiles/spectral_estimator.h"
#include "tonvella/profiles/system_profile_registry.h"

namespace tonvella::test {
namespace {

const Json& intermediate(const char* name) { return referenceColours().at("intermediates").at(name); }

/// The reference gives its intermediate figures to six digits.
auto MatchesFigures(const Json& figures) { return AllNear(figures.get<std::vector<double>>(), 1e-4); }

void expectReferenceColours(const Json& reference, const ImageFormat& format) {
  const Json& envelope = reference["settings"]["process"];
  const auto process = createProcess(envelope["class"]);
  // Stops here if the settings do not load, since defaults would otherwise be compared with
  // colours meant for other settings.
  ASSERT_TRUE(process->deserialize(envelope));
  // The reference states its inputs on a 16-bit scale, so 65535 becomes 1.
  auto inputs = reference["input"].get<std::vector<Vector3>>();
  for (Vector3& input : inputs) input = {input[0] / 65535, input[1] / 65535, input[2] / 65535};

  const std::vector<Vector3> colors = developPatches(*process, inputs, format);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_THAT(colors[i], AllNear(reference["expected"][i].get<Vector3>(), reference["tolerance"]))
        << envelope << ", patch " << i;
  }
}

/// As the raw loader describes a file of that camera.
ImageFormat formatOfDNG(const Json& camera) {
  // The pixels are blank because only the make and the calibrations matter for the format.
  Dng dng{.pixels = cv::Mat::zeros(24, 24, CV_16UC3), .make = camera["make"], .calibrations = {}};
  for (const Json& calibration : camera["calibrations"]) {
    dng.calibrations.push_back(
        {calibration["lightSource"], std::to_array(calibration["colorMatrix"].get<cv::Matx33d>().val)});
  }
  // The folder has to outlive the loader's reading of the file; the format is returned by value
  // and does not depend on it.
  const TemporaryFolder folder;
  writeDng(folder / "camera.dng", dng);
  return RawLoader(folder / "camera.dng", false, true).image.format;
}

void expectReferenceRA4Tables() {
  // Has to come first: the uniforms below are read from the program that this set-up leaves
  // current.
  setUp(*createProcess("process.RA4"));
  const Json& ra4 = intermediate("ra4AtDefaults");
  EXPECT_THAT(uniformValues("inputLUT_minimums", 3), MatchesFigures(ra4["inputLutMinimums"]));
  EXPECT_THAT(uniformValues("inputLUT_maximums", 3), MatchesFigures(ra4["inputLutMaximums"]));
  // uniformValues gives a matrix column by column, which makes no difference for a diagonal one.
  EXPECT_THAT(uniformValues("colorBalanceMultiplierMatrix", 9),
              MatchesFigures(diagonalMatrix3(ra4["colorBalanceMultipliers"])));

  const PrintMedium& paper = builtInPrintMedia().front();
  const Json& figures = intermediate("printMedium0");
  EXPECT_THAT(paper.printLUT.minimums, MatchesFigures(figures["lutMinimums"]));
  EXPECT_THAT(paper.printLUT.maximums, MatchesFigures(figures["lutMaximums"]));
  EXPECT_THAT(paper.whiteXYZ, MatchesFigures(figures["whiteXYZ"]));
  EXPECT_NEAR(paper.blackXYZ[1], figures["blackLevel"], 1e-7);
  EXPECT_NEAR(paper.exposureScale(), ra4["exposureScale"], 1e-6);
}

TEST(Processes, MatchTheReferenceModel) {
  // An empty list would let the loop below run zero times and pass.
  ASSERT_THAT(referenceColours()["cases"], Not(IsEmpty()));
  for (const Json& reference : referenceColours()["cases"]) expectReferenceColours(reference, srgbFormat);
  expectReferenceRA4Tables();

  const Json& raw = referenceColours().at("raw");
  ASSERT_THAT(raw["cases"], Not(IsEmpty()));
  // These cases go through the format that the raw loader reads from a written DNG, so the
  // loader's handling of the calibrations is tested along with the colours.
  for (const Json& reference : raw["cases"]) expectReferenceColours(reference, formatOfDNG(raw));
}

TEST(BlackAndWhite, PaperTablesMatchTheReferenceModelAndAreBuiltOnce) {
  // The message appears only when the table is built. This must be the first set-up of its kind in
  // the program, and the one below, on a new process object, shows that the table is shared
  // between objects.
  EXPECT_THAT(setUp(*createProcess("process.BWNegative.2023")),
              HasSubstr("Exposure mid is " + intermediate("bwNegative")["M"].dump() + "th element with value -1\n"));
  EXPECT_THAT(setUp(*createProcess("process.BWNegative.2023")), Not(HasSubstr("Exposure mid")));

  EXPECT_THAT(setUp(*createProcess("process.VariableContrastBW")), HasSubstr("BW: populating.\n"));
  EXPECT_THAT(setUp(*createProcess("process.VariableContrastBW")), IsEmpty());
  // Reads the second of three components, the only one compared with the two reference figures,
  // and depends on the variable contrast set-up just above being the last.
  EXPECT_THAT((std::array{uniformValues("workingColorSpaceToXYZLUT_minimums", 3)[1],
                          uniformValues("workingColorSpaceToXYZLUT_maximums", 3)[1]}),
              MatchesFigures(intermediate("variableContrastLutDomain")));
}

/// Noise, which shows up a pre-pass that was left on, and a row of pixels that no light could have made.
cv::Mat hostilePicture() {
  cv::Mat picture = noisyPicture({32, 4}, 0.4, 0.02);
  int column = 0;
  // Each value takes four pixels: one with it in all channels, then one for each channel alone.
  // Five values fill 20 of the 32 columns in the first row, and the rest stays noise.
  for (const float value : {0.0F, -1.0F, NAN, INFINITY, -INFINITY}) {
    picture.at<cv::Vec3f>(0, column++) = cv::Vec3f::all(value);
    for (int channel = 0; channel < 3; ++channel) picture.at<cv::Vec3f>(0, column++)[channel] = value;
  }
  return picture;
}

TEST(Processes, GiveFiniteColoursThatDependOnNothingRenderedBefore) {
  const cv::Mat source = hostilePicture();
  const std::array formats{srgbFormat, rawFormat()};
  struct Job {
    std::shared_ptr<Process> process;
    // Only a reference, so the formats array has to outlive the jobs.
    const ImageFormat& format;
    cv::Mat firstResult;
  };
  std::vector<Job> jobs;
  for (const char* name : {"process.VariableContrastBW", "process.RA4", "process.Digital", "process.BWNegative.2023",
                           "process.ColorNegative.2023"}) {
    const auto reused = createProcess(name);
    // Moves the processes that have a brightness off their defaults, so that a setting left behind
    // by one can show in another.
    reused->adjustField("brightness", 3);
    // The first result comes from a clone, while the loops below use the process itself over and
    // over. Five processes in two formats make ten jobs.
    for (const ImageFormat& format : formats)
      jobs.push_back({reused, format, develop(*reused->clone(), source, format)});
  }

  // Goes through all 100 ordered pairs, a job followed by itself included. Whatever the earlier
  // job left on the GPU, such as textures, uniforms or a pre-pass, must not change a single pixel
  // of the later one.
  for (const Job& before : jobs) {
    for (const Job& job : jobs) {
      develop(*before.process, source, before.format);
      EXPECT_EQ(largestDifference(develop(*job.process, source, job.format), job.firstResult), 0)
          << job.process->className() << " after " << before.process->className();
    }
  }
}

TEST(Processes, DenoiseAndSharpenAsTheirFieldsSay) {
  const cv::Mat source = noisyPicture({24, 24}, 0.5, 0.004);
  for (const char* name : {"process.Digital", "process.BWNegative.2023", "process.ColorNegative.2023"}) {
    const auto grainWith = [&](double denoising, double sharpening) {
      const auto process = createProcess(name);
      process->fieldValues = {{"denoising", denoising}, {"sharpening", sharpening}};
      cv::Scalar mean, deviation;
      // Converted to float before measuring. The standard deviation of a flat but noisy picture
      // serves as the amount of grain, taken from the green channel.
      cv::meanStdDev(convertDepth(develop(*process, source), CV_32F), mean, deviation);
      return deviation[1];
    };
    // The measure for the two checks below, with both filters at zero. Comparing with it instead
    // of a fixed number lets each process have its own contrast.
    const double grain = grainWith(0, 0);
    EXPECT_LT(grainWith(1, 0), grain / 2) << name;
    EXPECT_NEAR(grainWith(0, 1), 2 * grain, grain / 4) << name;  // an amount of 1 doubles the finest detail
  }
}

TEST(Processes, RefuseSettingsAndCalibrationsThatAllowNoPicture) {
  for (const char* name :
       {"process.Digital", "process.VariableContrastBW", "process.BWNegative.2023", "process.ColorNegative.2023"}) {
    const auto process = createProcess(name);
    // Two to the power of 1e300 is infinite, so no finite gain can come of such an exposure.
    process->fieldValues["exposure"] = 1e300;
    EXPECT_THROW(setUp(*process), std::invalid_argument) << name;
  }
  EXPECT_THROW(setUp(*createProcess("process.Digital"), ImageFormat()), std::invalid_argument);
  EXPECT_THROW(setUp(*createProcess("process.ColorNegative.2023"), ImageFormat()), std::invalid_argument);
}

TEST(Digital, BalancesRawForTheChosenLightAndRollsItsShadowsOff) {
  const ImageFormat format = rawFormat();
  const auto process = createProcess("process.Digital");
  for (const double temperature : {3200, 5500}) {
    process->fieldValues["temp"] = temperature;
    const Chromaticity light = xyFromTemperature(temperature, 0);
    // What the camera reads from a white object under the chosen light: the light's XYZ taken
    // through the matrix interpolated for that same light.
    const Vector3 white =
        multiplyMatrix3Vector(format.interpolatedColorSpaceRecord(light).xyzToCameraMatrix(), xyToXYZ(light));
    const auto grey = [](double linear) { return AllNear(std::vector(3, linearToSRGB(linear)), 0.002); };
    // A tenth of that white must come out as neutral grey of linear 0.1. Black is not cut to zero
    // but ends at 10 to the power of -3.1, about 0.0008, which is 0.01 once sRGB-encoded and so
    // well apart from zero at a tolerance of 0.002.
    EXPECT_THAT(developPatches(*process, {{white[0] / 10, white[1] / 10, white[2] / 10}, {0, 0, 0}}, format),
                ElementsAre(grey(0.1), grey(std::pow(10, -3.1))));
    // Another set-up with unchanged settings has nothing to report.
    EXPECT_THAT(setUp(*process, format), IsEmpty());
  }
}

TEST(RA4, SharesItsTablesAndFollowsItsProfiles) {
  const cv::Mat source = noisyPicture({8, 8}, 0.3, 0.05);
  const auto process = createProcess("process.RA4");
  const cv::Mat standard = develop(*process, source);

  const auto colourBlind = createProcess("process.RA4");
  colourBlind->sensor = profiles::SystemProfileRegistry::instance()->getSensor(profiles::ids::sonyCamera);
  // With two curves left the sensor cannot be used, so the standard one steps in and the print
  // must equal the first one exactly.
  colourBlind->sensor.spectralSensitivities.resize(2);
  EXPECT_EQ(setUp(*colourBlind),
            "Warning: sensor profile \"Sony Camera\" has fewer than three curves, using Standard Camera\n");
  // The clone knows that the warning was already given.
  EXPECT_THAT(setUp(*colourBlind->clone()), IsEmpty());
  EXPECT_EQ(largestDifference(develop(*colourBlind, source), standard), 0);

  // Stored settings of which only the class has changed: the fields carry over, the empty light stands for the default.
  for (const char* former : {"process.Digital", "process.VariableContrastBW", "process.BWNegative.2023"}) {
    const auto reclassed = createProcess("process.RA4");
    const auto lit = createProcess("process.RA4");
    reclassed->fromJson(createProcess(former)->toJson());
    lit->fromJson(createProcess(former)->toJson());
    // Names the light outright that the other process has to fall back on. Both loaded the same
    // fields, so a difference could only come from the light.
    lit->illuminant = profiles::SystemProfileRegistry::instance()->getIlluminant(profiles::ids::incandescentD50);
    EXPECT_EQ(largestDifference(develop(*reclassed, source), develop(*lit, source)), 0) << former;
  }

  process->sensor = profiles::SystemProfileRegistry::instance()->getSensor(profiles::ids::sonyCamera);
  process->fieldValues["exposure"] = 1;
  // Sony's sensor under this light was not used before in this test, so its tables have to be
  // calculated.
  EXPECT_THAT(setUp(*process, rawFormat()), HasSubstr("Calculating new profile"));
  // An exposure of 1 doubles the light, hence the 2. It is divided by the response of the green
  // curve to the light, and the same gain goes to all three channels, which leaves the raw colours
  // unbalanced by this matrix.
  const double gain = 2 / dot(process->sensor.spectralSensitivities[1], process->illuminant.spectralDistribution);
  EXPECT_THAT(uniformValues("inputColorSpaceToWorkingColorSpaceMatrix", 9),
              AllNear(diagonalMatrix3({gain, gain, gain}), 1e-5));

  // Here only the spectrum is blank within an otherwise complete light. That is refused, unlike
  // the empty light above, which is replaced by the default.
  process->illuminant.spectralDistribution = Spectrum();
  EXPECT_THROW(setUp(*process), std::invalid_argument);
}

TEST(RA4, PrintsAlikeWhenItsLightComesBackToTheCache) {
  const cv::Mat source = noisyPicture({8, 8}, 0.3, 0.05);
  const auto process = createProcess("process.RA4");
  const profiles::Illuminant light = process->illuminant;
  const cv::Mat first = develop(*process, source);
  // A weak pointer, because a shared one would keep the estimator alive and the check for its
  // removal below could not succeed.
  const std::weak_ptr estimator = TriColorSpectralEstimatorCache::instance().getSpectralEstimator(
      light, process->sensor, profiles::TriColorDyeMedium());

  for (std::size_t other = 1; other <= TriColorSpectralEstimatorCache::defaultCapacity; ++other) {
    const auto lit = createProcess("process.RA4");
    // Each round dims the light by another thousandth, to 0.997 in the third. That is enough to
    // count as a different light, and as many of them as the cache holds push the first one out.
    lit->illuminant.spectralDistribution = light.spectralDistribution * (1 - 0.001 * static_cast<double>(other));
    develop(*lit, source);
  }
  // Without this check the last comparison could pass on an estimator that had never left the
  // cache.
  EXPECT_TRUE(estimator.expired()) << "its table holds it no longer";
  // A new process has to build its tables again for the original light and must arrive at exactly
  // the same pixels.
  EXPECT_EQ(largestDifference(develop(*createProcess("process.RA4"), source), first), 0);
}

}  // namespace
}  // namespace tonvella::test
