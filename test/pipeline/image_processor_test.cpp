/*
 * Takes image processors from settings to rendered pixels and checks geometry, tiling, limits and
 * file output. The usual path is settings as JSON, then an input image, then a render inside a job
 * given to `onGPU`. Crop sizes and centres are fractions of the stored picture and apply before
 * its orientation, so a quarter turn swaps the sides of the output. While a large picture is
 * rendered in tiles, the processor's input image is replaced, and it must be back afterwards.
 */
#include "tonvella/pipeline/image_processor.h"

#include <opencv2/imgcodecs.hpp>

#include "support/gpu.h"
#include "tonvella/core/image_ops.h"

namespace tonvella::test {
namespace {

Json withCrop(const Json& crop) { return {{"cropRotate", {{"properties", crop}}}}; }

Image sourceOf(const cv::Mat& pixels) { return {pixels, ImageFormat(PixelOrder::rgb)}; }

cv::Mat rendered(ImageProcessor& processor) {
  cv::Mat result;
  onGPU([&](GLRenderer& renderer) { result = processor.render(renderer, ColorSpace::sRGB).mat; });
  return result;
}

TEST(ImageProcessor, SwitchesProcessByClassAndKeepsWhatSettingsLeaveOut) {
  ImageProcessor processor;
  int changes = 0;
  processor.onChange.connect([&] { ++changes; });
  processor.fromJson(R"({"process": {"class": "process.RA4", "properties": {"exposure": 1.5}}})"_json);
  EXPECT_EQ(changes, 3);
  // A class that is not a string is passed over. Like the crop and the null after it, this must
  // leave the class and the exposure of 1.5 alone.
  processor.fromJson(R"({"process": {"class": 7, "properties": {"contrast": 0.5}}})"_json);
  processor.fromJson(withCrop({{"rotationZ", 0.1}}));
  processor.fromJson(nullptr);
  EXPECT_EQ(processor.getProcess()->className(), "process.RA4");
  EXPECT_EQ(processor.getProcess()->getFieldValue("exposure"), 1.5);

  ImageProcessor copy;
  EXPECT_TRUE(copy.deserialize(processor.serialize()));
  EXPECT_EQ(copy.toJson(), processor.toJson());

  // This class leads to the process of a new processor: neither RA4 nor the exposure of 2 is kept.
  processor.fromJson(R"({"process": {"class": "process.Cyanotype", "properties": {"exposure": 2}}})"_json);
  EXPECT_EQ(processor.toJson()["process"], ImageProcessor().toJson()["process"]);
}

TEST(ImageProcessor, SettingsReplaceWhatALaterVersionWroteOnlyWhereTheyGiveIt) {
  ImageProcessor processor(R"({"retouch": {"spots": 3}, "process": {"properties": {"grain": 1, "halation": 1}},
      "cropRotate": {"properties": {"keystone": 1, "cropSize": {"width": 0.5, "height": 0.5, "depth": 1}}}})"_json);
  // `grain` goes from 1 to 2, and `halation`, left out here, stays. `mask` and `bloom` were not
  // stored before and are not taken in. `cropSize` is replaced as a unit, so `depth` goes and
  // `bleed` comes in.
  processor.fromJson(R"({"retouch": {"spots": 4}, "mask": 1, "process": {"properties": {"grain": 2, "bloom": 2}},
      "cropRotate": {"properties": {"cropSize": {"width": 0.25, "height": 0.5, "bleed": 2}}}})"_json);
  const Json written = processor.toJson();
  EXPECT_EQ(written["retouch"], R"({"spots": 4})"_json);
  EXPECT_FALSE(written.contains("mask"));  // which the stored settings never held
  const Json& process = written["process"]["properties"];
  EXPECT_EQ(process["grain"], 2);
  EXPECT_EQ(process["halation"], 1);
  EXPECT_FALSE(process.contains("bloom"));
  const Json& crop = written["cropRotate"]["properties"];
  EXPECT_EQ(crop["keystone"], 1);
  EXPECT_EQ(crop["cropSize"], R"({"width": 0.25, "height": 0.5, "bleed": 2})"_json);  // a value is given whole
}

TEST(ImageProcessor, TurnsAndFlipsWhatIsSeenFromEveryOrientation) {
  const cv::Size2d stored(3, 2);
  for (int orientation = 0; orientation <= 8; ++orientation) {
    const Transform before = orientationMatrix(orientation, stored);
    // With orientation 6 the 3 by 2 picture is seen as 2 by 3, so a flip must mirror within a
    // width of 2, not 3.
    const cv::Size2d seen = transformedSize(stored, before);
    const std::pair<void (ImageProcessor::*)(), Transform> operations[] = {
        {&ImageProcessor::rotateClockwise, rotationTransform(90, seen)},
        {&ImageProcessor::rotateCounterClockwise, rotationTransform(-90, seen)},
        {&ImageProcessor::flipHorizontally, horizontalFlipTransform(seen.width)}};
    for (const auto& [operation, change] : operations) {
      ImageProcessor processor;
      Image image = sourceOf(cv::Mat::zeros(stored, CV_8UC3));
      image.format.orientation = orientation;
      processor.setInputImage(image);
      (processor.*operation)();
      // Setting the same image again must not undo the operation.
      processor.setInputImage(image);
      // The product reads from the right: first the orientation, then the turn or flip.
      EXPECT_EQ(processor.getTransform(false, false), change * before) << orientation;
    }
  }
}

TEST(ImageProcessor, CropsBeforeItOrients) {
  cv::Mat pixels(40, 80, CV_8UC3, cv::Scalar::all(0));
  pixels(cv::Rect(0, 0, 20, 20)) = cv::Scalar::all(255);
  ImageProcessor processor;
  // On the 80 by 40 picture this keeps columns 0 to 60: a width of 0.75 * 80 around 0.375 * 80 =
  // 30. Orientation 6 then turns it clockwise to 40 by 60, and the white square moves from the top
  // left to the top right. Cropping after the turn would give 30 by 80.
  processor.fromJson(withCrop(R"({"orientation": 6, "cropSize": {"width": 0.75, "height": 1},
                                  "cropCenter": {"x": 0.375, "y": 0.5}})"_json));
  processor.setInputImage(sourceOf(pixels));
  const cv::Mat output = rendered(processor);
  ASSERT_EQ(output.size(), cv::Size(40, 60));
  EXPECT_GT(colorAt(output, 10, 30)[1], 0.9);
  EXPECT_LT(colorAt(output, 10, 10)[1], 0.1);
  EXPECT_LT(colorAt(output, 50, 30)[1], 0.1);
}

TEST(ImageProcessor, TilesLeaveNoSeam) {
  const Image source = sourceOf(convertDepth(noisyPicture({4400, 60}, 0.5, 0.01), CV_16U));
  // Orientation 7 swaps the sides, so the long side runs down the output.
  for (const int orientation : {1, 7}) {
    Json settings = withCrop(R"({"rotationZ": 0.003, "cropSize": {"width": 0.97, "height": 0.6},
        "cropCenter": {"x": 0.495, "y": 0.48}, "xyRotationMatrix": [[1, 0, 0], [0, 1, 0], [0.02, 0, 1]]})"_json);
    settings["cropRotate"]["properties"]["orientation"] = orientation;
    settings["process"]["properties"]["denoising"] = 1;
    ImageProcessor processor;
    processor.fromJson(settings);
    processor.setInputImage(source);
    int inputs = 0;
    // Connected after the image is set, so that only the changes made by rendering count.
    processor.onInputChanged.connect([&] { ++inputs; });

    const cv::Mat tiled = rendered(processor);
    EXPECT_GT(inputs, 3);  // one for each tile, and one to restore the image
    EXPECT_EQ(processor.getInputImage().mat.data, source.mat.data);
    onGPU([&](GLRenderer& renderer) {
      processor.bindSourceTexture(renderer);
      const Transform transform = processor.getTransform(true, true);
      // The reference is the same output drawn in one piece, from which the tiles may differ by
      // less than half an 8-bit step.
      const Image whole = renderer.renderToImage(source.mat.size(), tiled.size(), transform, ColorSpace::sRGB);
      EXPECT_LT(largestDifference(tiled, whole.mat), 0.5 / 255);
    });
  }
}

TEST(ImageProcessor, OtherPicturesDrawnBetweenItsTilesLeaveNoMark) {
  ImageProcessor processor(
      R"({"process": {"class": "process.ColorNegative.2023", "properties": {"denoising": 1}}})"_json);
  cv::Mat pixels = noisyPicture({4400, 20}, 0.5, 0.01);
  // In spite of this pixel, the last check needs every output sample to be finite.
  pixels.at<cv::Vec3f>(9, 9) = {NAN, INFINITY, 0};
  processor.setInputImage(sourceOf(pixels));
  ImageProcessor other;
  other.setInputImage(sourceOf(cv::Mat::zeros(8, 8, CV_8UC3)));
  int jobs = 0;
  // `renderForFile` hands its GPU work to a function, here one that renders the other picture
  // before each job. The result must equal the undisturbed one exactly.
  const auto afterTheOther = [&](const RenderJob& job) {
    ++jobs;
    rendered(other);
    onGPU(job);
  };
  EXPECT_EQ(largestDifference(processor.renderForFile(afterTheOther, ColorSpace::sRGB, 16).mat,
                              processor.renderForFile(onGPU, ColorSpace::sRGB, 16).mat),
            0);
  EXPECT_GT(jobs, 3);
  EXPECT_TRUE(cv::checkRange(convertDepth(rendered(processor), CV_32F)));
}

TEST(ImageProcessor, ATileBeyondThePictureIsGrey) {
  ImageProcessor processor;
  // Eight widths by half a height give 8000 by 1, exactly four times the picture's 2000 pixels.
  // The picture covers columns 3500 to 4500, so 3400 lies just outside it.
  processor.fromJson(withCrop({{"cropSize", cv::Size2d(8, 0.5)}}));
  processor.setInputImage(sourceOf(cv::Mat(2, 1000, CV_8UC3, cv::Scalar::all(255))));
  const cv::Mat output = rendered(processor);
  ASSERT_EQ(output.size(), cv::Size(8000, 1));
  for (const int column : {0, 3400, 7999}) EXPECT_THAT(colorAt(output, 0, column), AllNear({0.2, 0.2, 0.2}, 0.001));
  EXPECT_GT(colorAt(output, 0, 4000)[1], 0.9);
}

TEST(ImageProcessor, ACropHasAtMostFourTimesThePicturesPixelsOnEveryRoute) {
  const auto withCropOf = [](cv::Size2d size) {
    auto processor = std::make_shared<ImageProcessor>();
    Json settings = withCrop({{"cropSize", size}, {"orientation", 6}});
    settings["process"] = {{"class", "process.ColorNegative.2023"}};  // which adjusts automatically
    processor->fromJson(settings);
    processor->setInputImage(sourceOf(cv::Mat(30, 50, CV_8UC3, cv::Scalar::all(128))));
    return processor;
  };
  // The picture has 50 * 30 = 1500 pixels, and this crop and the next both give 6000, the most
  // allowed.
  EXPECT_EQ(withCropOf({2, 2})->getOutputSize(), cv::Size(60, 100));
  EXPECT_EQ(rendered(*withCropOf({4, 1})).size(), cv::Size(30, 200));

  const TemporaryFolder folder;
  // The area decides, not one side: 2.05 by 2 is 4.1 times the picture, and 100 by 0.1 is 10
  // times.
  for (const cv::Size2d crop : {cv::Size2d(2.05, 2), cv::Size2d(100, 0.1), cv::Size2d(512, 512)}) {
    const auto processor = withCropOf(crop);
    const auto refused = ThrowsMessage<std::range_error>(HasSubstr("four times"));
    EXPECT_THAT([&] { rendered(*processor); }, refused);
    EXPECT_THAT([&] { processor->renderForFile(onGPU, ColorSpace::sRGB, 16); }, refused);
    EXPECT_THAT(
        [&] { onGPU([&](GLRenderer& gl) { processor->renderToFile(gl, folder / "a.tif", ColorSpace::sRGB, 8); }); },
        refused);
    EXPECT_THAT([&] { onGPU([&](GLRenderer& gl) { processor->runAutoAdjust(gl); }); }, refused);
  }
  EXPECT_THAT(folder.names(), IsEmpty());
}

TEST(ImageProcessor, ImpossibleGeometryIsAnError) {
  // The settings are accepted, and the error comes from the render. A width of 0.01 * 10 is a
  // tenth of a pixel. 1e308 is finite, but ten times it overflows a double. The matcher also takes
  // the `range_error` of the second case, which derives from `runtime_error`.
  const std::pair<Json, const char*> cases[] = {
      {{{"cropSize", cv::Size2d(0.01, 1)}}, "no pixels"},
      {{{"cropSize", cv::Size2d(4000, 4000)}}, "four times the picture's pixels"},
      {{{"cropSize", cv::Size2d(1e308, 1)}}, "not finite"},
      {{{"cropCenter", cv::Point2d(NAN, 0.5)}}, "not finite"},
      {{{"orientation", 9}}, "Unknown Orientation"}};
  for (const auto& [crop, message] : cases) {
    ImageProcessor processor;
    processor.fromJson(withCrop(crop));
    processor.setInputImage(sourceOf(cv::Mat::zeros(10, 10, CV_8UC3)));
    EXPECT_THAT([&] { rendered(processor); }, ThrowsMessage<std::runtime_error>(HasSubstr(message)));
  }
}

TEST(ImageProcessor, TheImageIsRestoredAfterAFailedTile) {
  ImageProcessor processor;
  processor.fromJson(withCrop({{"cropSize", cv::Size2d(0.1, 0.1)}}));
  // 64-bit samples are accepted as input and fail only in the render. The crop is 10 by 10 pixels,
  // so a tile left in place would show by its size.
  processor.setInputImage(sourceOf(cv::Mat::zeros(100, 100, CV_64FC3)));
  EXPECT_THROW(rendered(processor), std::domain_error);
  EXPECT_EQ(processor.getInputImage().mat.size(), cv::Size(100, 100));
}

TEST(ImageProcessor, WritesWhatItRendersAndSaysWhenItCannot) {
  const TemporaryFolder folder;
  ImageProcessor processor;
  const auto write = [&](const std::string& name, int bitDepth) {
    bool written = false;
    onGPU([&](GLRenderer& gl) { written = processor.renderToFile(gl, folder / name, ColorSpace::sRGB, bitDepth); });
    return written;
  };
  EXPECT_FALSE(write("no-image.tif", 8));
  processor.setInputImage(sourceOf(cv::Mat(8, 8, CV_8UC3, cv::Scalar(200, 100, 50))));
  EXPECT_FALSE(write("missing/folder.tif", 8));
  EXPECT_FALSE(write("deep.jpg", 16));
  ASSERT_TRUE(write("deep.tif", 16));

  const auto [red, green, blue] = colorAt(rendered(processor), 4, 4);
  // `imread` returns blue first, hence the reversed order. The tolerance is less than one 16-bit
  // step, 1/65535.
  EXPECT_THAT(colorAt(cv::imread(folder / "deep.tif", cv::IMREAD_UNCHANGED), 4, 4), AllNear({blue, green, red}, 1e-5));
  // The failed writes must leave no file behind.
  EXPECT_THAT(folder.names(), ElementsAre("deep.tif"));
}

}  // namespace
}  // namespace tonvella::test
