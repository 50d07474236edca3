#include <opencv2/imgproc.hpp>

#include "tiling.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/core/scope_exit.h"
#include "tonvella/imageio/image_writer.h"
#include "tonvella/pipeline/image_processor.h"
#include "tonvella/render/cpu_denoise.h"

namespace tonvella {
namespace {

cv::Size tileLimit(const GLRenderer& renderer) {
  // In software a tile's buffers are fresh memory, which is slow to get, and a tile is as long as an edit has to wait.
  const int maxTileSide = renderer.isSoftware() ? 1024 : 2048;
  const cv::Size target = renderer.maxRenderbufferSize();
  const cv::Size texture = renderer.maxTextureSize();
  return {std::min({target.width, texture.width, maxTileSide}), std::min({target.height, texture.height, maxTileSide})};
}

cv::Mat backgroundPixels(cv::Size size) {
  constexpr double grey = GLRenderer::backgroundGrey;
  return {size, CV_16FC4, cv::Scalar(grey, grey, grey, 1)};
}

RenderAccess accessTo(GLRenderer& renderer) {
  return [&renderer](const RenderJob& job) { job(renderer); };
}

}  // namespace

/// What the tiles of one render share.
struct ImageProcessor::Print {
  Framing framing;
  ColorSpace colorSpace;
  std::vector<Tile> tiles{};
  double cpuDenoising = 0;  ///< the threshold, if the renderer is not to denoise
};

void ImageProcessor::bindSourceTexture(GLRenderer& renderer) {
  const std::lock_guard lock(imageMutex);
  if (std::shared_ptr<Texture> texture = sourceTexture.lock()) {
    renderer.setSourceTexture(std::move(texture), image.mat.size());
  } else {
    sourceTexture = renderer.setInputTexture(image.mat);
  }
}

void ImageProcessor::setUpRenderer(const ImageFormat& format, GLRenderer& renderer) {
  const std::lock_guard lock(processMutex);  // a set-up may choose the sensor
  const Json before = process->serialize();
  process->setUpRenderer(format, renderer);
  unknown.follow(before, process->serialize(), "/process");  // what it fills in for the print is no edit
  renderer.setPrePassMode(PrePassMode::denoiseAndSharpen);
}

ImageProcessor::Print ImageProcessor::planPrint(GLRenderer& renderer, ColorSpace outputColorSpace, int maxLongSide) {
  Print print{reducedTo({getInputImage(), getTransform(true, true), getOutputSize()}, maxLongSide), outputColorSpace};
  print.tiles = planTiles(print.framing, tileLimit(renderer));
  setUpRenderer(print.framing.source.format, renderer);
  if (renderer.isSoftware() && print.framing.source.mat.channels() >= 3)
    print.cpuDenoising = renderer.getDenoisingThreshold();
  return print;
}

/// The working image is left as the region that the tile shows.
cv::Mat ImageProcessor::renderTile(const RenderAccess& access, const Print& print, const Tile& tile) {
  printLine("Using source rect: ", tile.region);
  printLine("for tile: ", tile.area);
  const Image& source = print.framing.source;
  const cv::Mat region = source.mat(tile.region);
  setInputImage({print.cpuDenoising > 0 ? denoiseOnCPU(region, print.cpuDenoising) : region, source.format});

  const Transform regionToTile =
      translationTransform(-tile.area.tl()) * print.framing.sourceToOutput * translationTransform(tile.region.tl());
  cv::Mat drawn;
  access([&](GLRenderer& renderer) {
    setUpRenderer(source.format, renderer);  // other pictures may have been drawn since the last tile
    if (print.cpuDenoising > 0) renderer.setDenoisingThreshold(0);
    bindSourceTexture(renderer);
    // The last of a row or column is drawn as large as the first, so that one target serves all.
    drawn = renderer.renderToImage(region.size(), print.tiles.front().area.size(), regionToTile, print.colorSpace).mat;
    if (print.cpuDenoising > 0) renderer.setDenoisingThreshold(print.cpuDenoising);
  });
  return drawn({{}, tile.area.size()});
}

cv::Mat ImageProcessor::renderTiles(const RenderAccess& access, ColorSpace outputColorSpace, int maxLongSide,
                                    const PixelConversion& convert) {
  const Image whole = getInputImage();
  if (whole.mat.empty()) return {};
  std::optional<Print> print;
  access([&](GLRenderer& renderer) { print = planPrint(renderer, outputColorSpace, maxLongSide); });
  if (std::ranges::all_of(print->tiles, &cv::Rect::empty, &Tile::region)) return {};

  const ScopeExit restore([&] { setInputImage(whole); });
  cv::Mat output;
  for (const Tile& tile : print->tiles) {
    const cv::Mat pixels =
        convert(tile.region.empty() ? backgroundPixels(tile.area.size()) : renderTile(access, *print, tile));
    if (output.empty()) output = blackPicture(print->framing.outputSize, pixels.type());
    pixels.copyTo(output(tile.area));
  }
  return output;
}

Image ImageProcessor::render(GLRenderer& renderer, ColorSpace outputColorSpace, int maxLongSide) {
  const cv::Mat pixels = renderTiles(accessTo(renderer), outputColorSpace, maxLongSide, std::identity());
  return pixels.empty() ? Image() : Image{pixels, ImageFormat(PixelOrder::rgb)};
}

Image ImageProcessor::renderForFile(const RenderAccess& access, ColorSpace outputColorSpace, int bitDepth) {
  // Tile by tile, so that the whole picture only ever exists in the file's own, smallest form.
  const auto toFilePixels = [bitDepth](const cv::Mat& rgba) {
    cv::Mat bgr;
    cv::cvtColor(convertDepth(rgba, bitDepth == 16 ? CV_16U : CV_8U), bgr, cv::COLOR_RGBA2BGR);
    return bgr;
  };
  return {renderTiles(access, outputColorSpace, INT_MAX, toFilePixels), ImageFormat(PixelOrder::bgr)};
}

bool ImageProcessor::renderToFile(GLRenderer& renderer, const std::string& path, ColorSpace outputColorSpace,
                                  int bitDepth) {
  return saveImage(renderForFile(accessTo(renderer), outputColorSpace, bitDepth), path, bitDepth);
}

void ImageProcessor::warmUp(GLRenderer& renderer) {
  const Print print = planPrint(renderer, ColorSpace::sRGB, INT_MAX);
  const Tile& tile = print.tiles.front();
  // The size of a stand-in is only what a file claims.
  if (tile.region.empty() || tile.region.area() > 4.0 * tileLimit(renderer).area()) return;

  if (print.cpuDenoising > 0) renderer.setDenoisingThreshold(0);
  renderer.setInputTexture(
      cv::Mat::zeros(tile.region.size(), print.cpuDenoising > 0 ? CV_16FC3 : print.framing.source.mat.type()));
  renderer.prepareFramebuffer(tile.area.size());
  renderer.render(cornersOf({0, 0, 1, 1}), identityTransform(), 0, print.colorSpace,
                  true);  // a driver compiles at a draw
}

}  // namespace tonvella
