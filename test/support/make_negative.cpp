// Writes a noisy photograph of a colour negative, for the JavaScript tests and the benchmark.
// Usage: make_negative FILE WIDTH HEIGHT [dense], where the file is a .dng (Bayer), .exr, .tif or .jpg.

#include <iostream>

#include <opencv2/imgproc.hpp>

#include "support/dng_writer.h"
#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/image_writer.h"

namespace {

using namespace tonvella;

/// Linear RGB: soft patches of light and colour behind an orange mask, with grain.
///
/// The dense kind lies in a black holder, and costs the denoiser what a real scan of a night scene does: a tenth of its
/// blue samples are below 0.0003, and half below 0.04.
cv::Mat negative(cv::Size size, bool dense) {
  const cv::Scalar filmBase(0.62, 0.33, 0.2);
  cv::RNG random(1);
  cv::Mat_<cv::Vec3f> patches(8, 12);
  for (cv::Vec3f& patch : patches) {
    const double stops = dense ? random.uniform(0.5, 4.2) : random.uniform(0.5, 3.0);
    for (int c = 0; c < 3; ++c) patch[c] = static_cast<float>(filmBase[c] * std::exp2(random.gaussian(0.15) - stops));
  }
  cv::Mat scene;
  cv::resize(patches, scene, size, 0, 0, cv::INTER_LINEAR);
  if (dense) cv::rectangle(scene, {{}, size}, filmBase * 0.0015, size.height / 5);
  cv::Mat grain(size, CV_32FC3);
  random.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(1), cv::Scalar::all(0.02));
  return scene.mul(grain);
}

bool write(const std::string& path, cv::Mat pixels) {
  if (path.ends_with(".dng")) {
    test::writeDng(path, {.pixels = convertDepth(pixels, CV_16U)});
    return true;
  }
  if (path.ends_with(".exr")) {
    replaceFile(pathFromUtf8(path), writeEXRToMemory({pixels, ImageFormat(PixelOrder::rgb)}, EXRMode::piz));
    return true;
  }
  cv::cvtColor(convertDepth(pixels, CV_16U), pixels, cv::COLOR_RGB2BGR);
  linearToSRGB(pixels);
  return saveImage({pixels, ImageFormat(PixelOrder::bgr)}, path, path.ends_with(".jpg") ? 8 : 16);
}

}  // namespace

int main(int argc, char** argv) try {
  TONVELLA_EXPECT(argc == 4 || argc == 5);
  return write(argv[1], negative({std::stoi(argv[2]), std::stoi(argv[3])}, argc == 5)) ? 0 : 1;
} catch (...) {
  std::cerr << tonvella::currentExceptionMessage() << '\n';
  return 1;
}
