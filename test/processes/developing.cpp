/*
 * Runs a process on the GPU and brings back what tests can compare: pictures, patch colours,
 * printed text and uniforms. The patch helper goes through develop, which sets up the renderer,
 * hands it the source and renders at the source's size. uniformValues relies on the program that
 * an earlier set-up left current.
 */
#include "processes/developing.h"

#include <GLES3/gl3.h>

namespace tonvella::test {

ImageFormat rawFormat(const std::string& make) {
  ImageFormat format;
  format.colorSpace = ColorSpace::RAW;
  format.metadata.make = make;
  format.colorSpaceRecords = {
      makeColorSpaceRecord({0.80, -0.32, 0.04, -0.42, 1.15, 0.31, -0.03, 0.11, 0.72}, d50WhiteXY),
      makeColorSpaceRecord({0.72, -0.21, -0.06, -0.50, 1.27, 0.25, -0.08, 0.16, 0.64}, d50WhiteXY)};
  // Moves the first calibration to 2856 K, so that interpolation has two different lights to work
  // between.
  format.colorSpaceRecords[0].illuminant = xyFromTemperature(2856, 0);
  return format;
}

cv::Mat develop(Process& process, const cv::Mat& source, const ImageFormat& format) {
  cv::Mat result;
  onGPU([&](GLRenderer& renderer) {
    process.setUpRenderer(format, renderer);
    renderer.setInputTexture(source);
    result = renderer.renderToImage(source.size(), source.size(), identityTransform(), ColorSpace::sRGB).mat;
  });
  return result;
}

std::vector<Vector3> developPatches(Process& process, const std::vector<Vector3>& colors, const ImageFormat& format) {
  // Leaves 8 pixels of the same colour on each side of the middle, which keeps neighbouring
  // patches out of filters up to that reach. Patch 2 is read at column 17 * 2 + 8 = 42.
  constexpr int side = 17;
  const int count = static_cast<int>(colors.size());
  cv::Mat source(side, side * count, CV_32FC3);
  for (int i = 0; i < count; ++i) {
    source.colRange(side * i, side * (i + 1)).setTo(cv::Scalar(colors[i][0], colors[i][1], colors[i][2]));
  }
  const cv::Mat picture = develop(process, source, format);
  std::vector<Vector3> results(count);
  for (int i = 0; i < count; ++i) results[i] = colorAt(picture, side / 2, side * i + side / 2);
  return results;
}

std::string setUp(Process& process, const ImageFormat& format) {
  return printedBy([&] { onGPU([&](GLRenderer& renderer) { process.setUpRenderer(format, renderer); }); });
}

std::vector<double> uniformValues(const char* name, int count) {
  // Room for a 4x4 matrix, so count may be 16 at most.
  std::array<float, 16> values{};
  onGPU([&](GLRenderer& /*renderer*/) {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetUniformfv(program, glGetUniformLocation(program, name), values.data());
  });
  return {values.begin(), values.begin() + count};
}

}  // namespace tonvella::test
