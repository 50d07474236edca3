/*
 * Runs automatic adjustment on synthetic scans and checks the resulting print, then the scores and
 * the log of the search. The chart tests make a scan with a known colour cast, adjust, commit,
 * render, and compare the mean print with a fixed density and neutral grey. The score test feeds
 * the optimizers hand-made cells instead of rendered ones. The log folder is set by a free
 * function, not on one processor.
 */
#include "tonvella/pipeline/auto_adjuster.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/gpu.h"
#include "tonvella/core/files.h"
#include "tonvella/core/histogram.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/pipeline/image_processor.h"

namespace tonvella::test {
namespace {

/// A linear scan of a grey chart, whose patches differ by half a stop either way, through the given mask.
Image scanOfGreyChart(const cv::Scalar& mask) {
  cv::Mat patches(3, 3, CV_32FC3);
  // Steps of 4 modulo 9 reach each value once, so the exponents -4 to 4 come in mixed order: 2,
  // -3, 1, then -4, 0, 4, then -1, 3, -2. The patches span 2^-0.5 to 2^0.5 times the mask.
  for (int i = 0; i < 9; ++i) patches(cv::Rect(i % 3, i / 3, 1, 1)) = mask * std::exp2(0.125 * ((i * 4 + 6) % 9 - 4));
  Image scan{{}, ImageFormat(PixelOrder::rgb)};
  scan.format.colorSpace = ColorSpace::RAW;
  // Nearest-neighbour scaling gives each patch 32 by 32 pixels without blended tones at the edges.
  cv::resize(patches, scan.mat, {96, 96}, 0, 0, cv::INTER_NEAREST);
  return scan;
}

/// The mean linear colour of the print that automatic adjustment makes.
cv::Scalar automaticPrint(const std::string& processClass, const Image& scan) {
  ImageProcessor processor;
  processor.fromJson({{"process", {{"class", processClass}, {"properties", {{"exposure", 3}, {"brightness", 1}}}}}});
  processor.setInputImage(scan);
  cv::Mat print;
  onGPU([&](GLRenderer& renderer) {
    EXPECT_TRUE(processor.runAutoAdjust(renderer));
    // The run itself leaves the exposure setting at 3. The commit has to come before the render
    // for the print to show what was found.
    EXPECT_EQ(processor.getProcess()->getFieldValue("exposure"), 3);
    processor.commitAutoAdjustments();
    print = processor.render(renderer, ColorSpace::sRGBLinear).mat;
  });
  return cv::mean(convertDepth(print, CV_32F));
}

TEST(AutoAdjuster, PrintsAGreyChartNeutralAtTheTargetDensity) {
  // The last search moves in steps of 4/7 of a coarse step, and can miss by half of one. For the variable-contrast
  // paper that is 0.086 in log exposure, on a curve whose slope is up to 2.8.
  const struct {
    const char* process;
    cv::Scalar mask;
    // In density: for the variable-contrast paper, 0.086 times a slope of 2.8 gives 0.24.
    double tolerance;
  } cases[] = {{"process.ColorNegative.2023", {0.25, 0.09, 0.04}, 0.04},
               {"process.ColorNegative.2023", {0.12, 0.08, 0.07}, 0.04},
               {"process.BWNegative.2023", cv::Scalar::all(0.3), 0.04},
               {"process.VariableContrastBW", cv::Scalar::all(0.05), 0.24},
               {"process.Digital", cv::Scalar::all(0.03), 0.12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.process);
    const cv::Scalar print = automaticPrint(c.process, scanOfGreyChart(c.mask));
    // A density of 0.68 is a linear green of about 0.21. The next two checks let red and blue
    // differ from green by a factor of 10^0.05, about 12%.
    EXPECT_NEAR(-std::log10(print[1]), 0.68, c.tolerance);
    EXPECT_NEAR(std::log10(print[0] / print[1]), 0, 0.05);
    EXPECT_NEAR(std::log10(print[2] / print[1]), 0, 0.05);
  }
}

TEST(AutoAdjuster, AFinishedPictureOnlyGetsItsWhiteBalance) {
  ImageProcessor processor;
  onGPU([&](GLRenderer& renderer) {
    EXPECT_FALSE(processor.runAutoAdjust(renderer));
    EXPECT_THAT(processor.getProcess()->autoAdjustments, IsEmpty());

    processor.setInputImage({cv::Mat(4, 4, CV_8UC3, cv::Scalar(200, 40, 90)), ImageFormat(PixelOrder::rgb)});
    EXPECT_THAT(printedBy([&] { processor.runAutoAdjust(renderer); }), Not(HasSubstr("Best cell")));
    processor.commitAutoAdjustments();
    const cv::Mat print = processor.render(renderer, ColorSpace::sRGB).mat;
    // The tolerance is just over one 8-bit step, 1/255.
    EXPECT_THAT(colorAt(print, 2, 2), AllNear({200 / 255., 40 / 255., 90 / 255.}, 0.004));
  });
}

TEST(AutoAdjuster, ScoresAreasByTheRootOfTheirSizeAndDiscountsBarePaper) {
  GLRenderer unused;
  const TestPrinter printer{createProcess("process.RA4"), unused, {}, {}, {}};
  const auto cellWith = [](const cv::Scalar& left, const cv::Scalar& rest) {
    cv::Mat cell(20, 20, CV_16UC4, rest * 65535);
    // The left 4 of 20 columns hold 80 pixels against 320, so the roots of the areas stand 1 to 2.
    cell.colRange(0, 4) = left * 65535;
    return cell;
  };
  const cv::Scalar grey = cv::Scalar::all(0.1);
  const double greyWeight = std::sqrt(16 * 20) * cv::mean(gaussianWeightMask({20, 20}, 1).colRange(4, 20))[0];
  // The white strip is left out of the mean, and the two 0.01 terms act as a sliver of white that
  // pulls it slightly towards 1.
  const double density = -std::log10((0.1 * greyWeight + 0.01) / (greyWeight + 0.01));
  EXPECT_NEAR(ExposureOptimizer(printer, SearchMode::fineTune).score(cellWith(cv::Scalar::all(1), grey)),
              std::pow(density - 0.68, 2), 1e-4);
  EXPECT_NEAR(ColorBalanceOptimizer(printer, SearchMode::approximate).score(cellWith({0.6, 0.1, 0.1}, grey)), 2, 0.01);
  // A fifth of the area has half the weight of the rest, so its Cr of 0.01 and Cb of -0.0034 count for a third.
  EXPECT_NEAR(ColorBalanceOptimizer(printer, SearchMode::fineTune).score(cellWith({0.12, 0.1, 0.1}, grey)),
              2 + 2 * (0.01 + 0.0034) / 3, 1e-4);
}

TEST(VisualLogger, MakesItsFolderAndWritesAPageThatFindsItsPictures) {
  const TemporaryFolder folder;
  {
    // The logger is destroyed at the end of this block, before the page is read, as the text
    // expected below includes the closing tags.
    VisualLogger logger(folder / "new/log", "");
    logger.addHeading("Test strip");
    logger.addImages({cv::Mat(), cv::Mat(2, 2, CV_32F, cv::Scalar(1))}, "f/8");
  }
  std::filesystem::path page;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "new/log")) {
    if (entry.is_regular_file()) page = entry;
  }
  EXPECT_THAT(page.filename().string(), testing::MatchesRegex("debug_..:..:..\\.[0-9]{7}\\.html"));
  const std::string picture = page.stem().string() + "_images/1.tiff";
  EXPECT_EQ(readFile(page),
            "<html><body><h2>Test strip</h2><div style='display: flex; flex-direction: row; margin: 1em'>"
            "<div>[Empty Mat]</div><img style='margin-right: 1em;' src='" +
                picture + "' /><div>f/8</div></div></body></html>");
  EXPECT_EQ(cv::imread(page.parent_path() / picture, cv::IMREAD_UNCHANGED).at<ushort>(0), 65535);
}

TEST(VisualLogger, RecordsTheSearchesOnlyWhenItHasAFolder) {
  const TemporaryFolder folder;
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process. Moving it into the empty folder makes
  // files written to a relative path show up in the check, and it is put back for later tests.
  std::filesystem::current_path(folder.path);
  automaticPrint("process.BWNegative.2023", scanOfGreyChart(cv::Scalar::all(0.3)));
  EXPECT_THAT(folder.names(), IsEmpty());

  setVisualLogFolder(folder / "");
  automaticPrint("process.BWNegative.2023", scanOfGreyChart(cv::Scalar::all(0.3)));
  setVisualLogFolder("");
  std::filesystem::current_path(previous);
  EXPECT_THAT(folder.names(), testing::Contains(testing::MatchesRegex("AutoExposure_.*html")).Times(3));
  EXPECT_THAT(folder.names(), testing::Contains(testing::MatchesRegex("grid[0-9]+\\.jpg")).Times(3));
}

}  // namespace
}  // namespace tonvella::test
