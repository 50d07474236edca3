/*
 * Draws small pictures and reads single pixels back, to see whether the renderer takes up changes
 * to its textures, tables, uniforms and pre-pass settings, and whether its queue survives
 * failures. Most tests call passThrough for a neutral program, then setInputTexture, then draw,
 * and change one thing between two draws so that a stale copy would show. The jobs run through
 * onGPU or a queue of the test's own, whose futures bring exceptions back to the test.
 */
#include "support/gpu.h"
#include "tonvella/core/image_ops.h"

namespace tonvella::test {
namespace {

/// Sets the legacy program up to show linear sRGB as it is.
void passThrough(GLRenderer& renderer, PixelOrder order = PixelOrder::rgb) {
  ImageFormat format(order);
  format.colorSpace = ColorSpace::sRGBLinear;
  renderer.useShader("renderer.legacy");
  renderer.setSourceFormat("sourceTexture", format);
  renderer.setUniform("inputColorSpaceToWorkingColorSpaceMatrix", identityMatrix3);
  renderer.setLUT("inputLUT", {});
  // The inverted matrix takes linear sRGB to XYZ, so the way back to linear sRGB for the output
  // cancels it.
  renderer.setUniform("colorBalanceMultiplierMatrix", invertMatrix3(xyzToLinearSRGBMatrix));
  renderer.setLUT("workingColorSpaceToXYZLUT", {});
  renderer.setUniform("outputContrast", 0.5);
}

cv::Mat draw(GLRenderer& renderer, cv::Size size, const Transform& transform = identityTransform()) {
  return renderer.renderToImage(size, size, transform, ColorSpace::sRGBLinear).mat;
}

TEST(Renderer, KeepsFourCornersInPlaceForEveryDepthAndOrder) {
  cv::Mat picture(3, 5, CV_8UC3, cv::Scalar::all(0));  // rows of 15 bytes, which need the loosest alignment
  picture.at<cv::Vec3b>(0, 0) = {255, 0, 0};
  picture.at<cv::Vec3b>(0, 4) = {0, 255, 0};
  picture.at<cv::Vec3b>(2, 0) = {0, 0, 255};
  // Its channels are 0.2, 0.4 and 0.6 of full scale, all different, so a swap of any two shows.
  picture.at<cv::Vec3b>(2, 4) = {51, 102, 153};
  onGPU([&](GLRenderer& renderer) {
    for (const int depth : {CV_8U, CV_16U, CV_16F, CV_32F}) {
      for (const PixelOrder order : {PixelOrder::rgb, PixelOrder::bgr}) {
        passThrough(renderer, order);
        // At 8 bits, an upload that assumed OpenGL's default alignment of 4 would step 16 bytes
        // per row instead of 15 and shift the second row by a byte.
        renderer.setInputTexture(convertDepth(picture, depth));
        const cv::Mat output = draw(renderer, picture.size());
        for (const cv::Point corner : {cv::Point(0, 0), {4, 0}, {0, 2}, {4, 2}}) {
          Vector3 expected = colorAt(picture, corner.y, corner.x);
          // The bytes stay the same and just their declared order changes, so red and blue trade
          // places: the fourth corner should come out as 0.6, 0.4, 0.2.
          if (order == PixelOrder::bgr) std::swap(expected[0], expected[2]);
          EXPECT_THAT(colorAt(output, corner.y, corner.x), AllNear(expected, 0.002)) << depth << corner;
        }
      }
    }
  });
}

TEST(Renderer, ShowsGreyBeyondTheSource) {
  onGPU([](GLRenderer& renderer) {
    passThrough(renderer);
    renderer.setInputTexture(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(255)));
    // The shift by one moves the picture down: output row 0 lies beyond the source, and row 1
    // shows its first row.
    const cv::Mat output = draw(renderer, {4, 4}, translationTransform({0, 1}));
    EXPECT_THAT(colorAt(output, 0, 0), AllNear({0.2, 0.2, 0.2}, 0.001));
    EXPECT_THAT(colorAt(output, 1, 0), AllNear({1, 1, 1}, 0.002));
  });
}

TEST(Renderer, ReadsATableAsTheCPUDoesAndNoticesWhenACopyRefillsIt) {
  onGPU([](GLRenderer& renderer) {
    passThrough(renderer);
    renderer.setInputTexture(cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.3, 0.9, 2.5)));
    LUT3D original(5, 3);
    original.init();
    for (const double gain : {1.0, 0.5}) {
      LUT3D lut = original;  // the same nodes, and the same count of fillings both times
      const auto function = [&](const Vector3& in, std::span<float> node) {
        for (int c = 0; c < 3; ++c) node[c] = static_cast<float>(gain * in[c] * in[c] / (c + 2));
      };
      // The second round halves the values but keeps shape and range, so a texture kept from the
      // first round would show twice the expected colour.
      lut.populate(function, {-1, 0, 0}, {1, 1, 2});
      renderer.setLUT("inputLUT", lut);
      Vector3 expected{};
      // The expected colour comes from the table, not from the function, because interpolation
      // between few nodes departs from a square. The third input, 2.5, lies past the range's end
      // at 2, so both sides must also agree there.
      lut.lookup({0.3, 0.9, 2.5}, expected);
      EXPECT_THAT(colorAt(draw(renderer, {1, 1}), 0, 0), AllNear(expected, 0.002));
    }
  });
}

TEST(Renderer, UploadsAMatrixThatChangedInPlaceAgain) {
  onGPU([](GLRenderer& renderer) {
    renderer.useShader("renderer.bw_neg.2023");
    renderer.setUniform("logExposureToDensityMin", -1.0);
    renderer.setUniform("logExposureToDensityMax", 1.0);
    renderer.setUniform("B", 1.0);
    renderer.setInputTexture(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(255)));
    cv::Mat densities(2, 2, CV_32F);
    for (const double stops : {1, 2}) {
      // Assigning a number fills the existing matrix, so its address and size stay the same and
      // only the contents tell the rounds apart. The flat curves should give 2^-1 = 0.5 and then
      // 2^-2 = 0.25.
      densities = stops;
      renderer.setTexture("logExposureToDensityCurves", densities);
      EXPECT_NEAR(colorAt(draw(renderer, {1, 1}), 0, 0)[0], std::exp2(-stops), 0.001);
    }
  });
}

TEST(Renderer, RedoesThePrePassesWhenTheirSettingsChange) {
  onGPU([](GLRenderer& renderer) {
    const cv::Size size(16, 16);
    passThrough(renderer);
    renderer.setInputTexture(noisyPicture(size, 0.5, 0.01));
    const cv::Mat plain = draw(renderer, size);
    renderer.setDenoisingThreshold(0.05);
    // No new input is set between the draws, so the passes have to be redone from the picture the
    // renderer already holds.
    const cv::Mat denoised = draw(renderer, size);
    renderer.setSharpeningAmount(2);
    EXPECT_GT(largestDifference(denoised, plain), 0.01);
    EXPECT_GT(largestDifference(draw(renderer, size), denoised), 0.001);
    renderer.setPrePassMode(PrePassMode::none);
    // The threshold and the amount are still set here; the mode alone has to bring back the
    // untouched picture, to the last bit.
    EXPECT_EQ(largestDifference(draw(renderer, size), plain), 0);
  });
}

TEST(Renderer, BrightnessLeavesWhatIsDarkerThanBlack) {
  onGPU([](GLRenderer& renderer) {
    passThrough(renderer);
    renderer.setUniform("outputBrightness", 0.5);
    renderer.setInputTexture(cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.5, -0.5, 0.25)));
    // At this setting 0.5 and 0.25 come out as they went in, and the negative channel ends at 0
    // without disturbing its neighbours.
    EXPECT_THAT(colorAt(draw(renderer, {1, 1}), 0, 0), AllNear({0.5, 0, 0.25}, 0.002));
  });
}

TEST(Renderer, EveryFailureReachesTheFutureAndTheQueueGoesOn) {
  const std::pair<RenderJob, const char*> cases[] = {
      {[](GLRenderer& renderer) {
         // No program has been chosen on the new queue yet, so this case has to stay first.
         draw(renderer, {1, 1});
       },
       "shader"},
      {[](GLRenderer& renderer) { renderer.useShader("renderer.none"); }, "renderer.none.glsl"},
      {[](GLRenderer& renderer) {
         renderer.prepareFramebuffer({1 << 20, 1});
       },
       "Framebuffer::Status::Complete"},
      {[](GLRenderer& renderer) { renderer.setInputTexture(cv::Mat::zeros(1, 1 << 20, CV_8U)); }, "GL error"},
      {[](GLRenderer& renderer) { renderer.setInputTexture(cv::Mat(1, 1, CV_16FC2)); }, "can't be made into texture."},
      {[](GLRenderer&) { RendererShader("broken", "no GLSL"); }, "GL::Shader::compile({vert, frag}) failed at"},
      // Some drivers notice this when they compile, others when they link.
      {[](GLRenderer&) { RendererShader("unlinked", "void f(); void main() { f(); }"); }, "failed at unlinked"}};
  // One queue serves all the cases, so a job that fails must leave its thread able to take the
  // next.
  HeadlessRenderQueue queue;
  for (const auto& failure : cases) {
    EXPECT_THAT([&] { queue.enqueue(failure.first, 0).get(); },
                ThrowsMessage<std::exception>(HasSubstr(failure.second)));
  }
  const auto drawWhite = [](GLRenderer& renderer) {
    // Chooses another program before passThrough switches to the legacy one, so changing programs
    // is tried after the failures too.
    renderer.useShader("renderer.color_neg.2023.aces");
    passThrough(renderer);
    renderer.setInputTexture(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(255)));
    EXPECT_THAT(colorAt(draw(renderer, {1, 1}), 0, 0), AllNear({1, 1, 1}, 0.002));
  };
  queue.enqueue(drawWhite, 0).get();
}

TEST(RenderQueue, AnOldQueueServesItsHoldersBesideTheNewOne) {
  const auto hasContext = [](GLRenderer& renderer) { EXPECT_GE(renderer.maxTextureSize().width, 2048); };
  auto old = HeadlessRenderQueue::instance();
  // Asked from another thread, instance() has to give the same queue, not one per thread.
  EXPECT_EQ(old, std::async(std::launch::async, HeadlessRenderQueue::instance).get());
  HeadlessRenderQueue::resetInstance();
  EXPECT_NE(old, HeadlessRenderQueue::instance());

  auto last = old->enqueue(hasContext, -1);
  // The job may still be waiting when the test lets go of its queue; its future has to be
  // fulfilled all the same.
  old.reset();
  last.get();
  onGPU(hasContext);
}

}  // namespace
}  // namespace tonvella::test
