#include <opencv2/imgproc.hpp>

#include "tiling.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/image_writer.h"
#include "tonvella/pipeline/image_processor.h"

namespace tonvella {
namespace {

cv::Size tileLimit(const GLRenderer& renderer) {
  constexpr int maxTileSide = 2048;
  const cv::Size target = renderer.maxRenderbufferSize();
  const cv::Size texture = renderer.maxTextureSize();
  return {std::min({target.width, texture.width, maxTileSide}), std::min({target.height, texture.height, maxTileSide})};
}

cv::Mat backgroundPixels(cv::Size size) {
  constexpr double grey = GLRenderer::backgroundGrey;
  return {size, CV_16FC4, cv::Scalar(grey, grey, grey, 1)};
}

}  // namespace

void ImageProcessor::bindSourceTexture(GLRenderer& renderer) {
  const std::lock_guard lock(imageMutex);
  if (std::shared_ptr<Texture> texture = sourceTexture.lock()) {
    renderer.setSourceTexture(std::move(texture), image.mat.size());
  } else {
    sourceTexture = renderer.setInputTexture(image.mat);
  }
}

/// Empty if the tile shows nothing of the source. Otherwise the working image is left as the region that it shows.
cv::Mat ImageProcessor::renderTile(GLRenderer& renderer, const Image& source, const Transform& sourceToOutput,
                                   const cv::Rect& tile, ColorSpace outputColorSpace) {
  const cv::Rect region = sourceRegion(tile, source.mat.size(), sourceToOutput);
  if (region.empty()) return {};
  printLine("Using source rect: ", region);
  printLine("for tile: ", tile);

  setInputImage({source.mat(region), source.format});
  bindSourceTexture(renderer);
  renderer.setPrePassMode(PrePassMode::denoiseAndSharpen);
  const Transform regionToTile = translationTransform(-tile.tl()) * sourceToOutput * translationTransform(region.tl());
  return renderer.renderToImage(region.size(), tile.size(), regionToTile, outputColorSpace).mat;
}

cv::Mat ImageProcessor::renderTiles(GLRenderer& renderer, ColorSpace outputColorSpace, int maxLongSide,
                                    const PixelConversion& convert) {
  const Image whole = getInputImage();
  if (whole.mat.empty()) return {};
  const Framing framing = reducedTo({whole, getTransform(true, true), getOutputSize()}, maxLongSide);
  const Image& source = framing.source;
  const Transform& sourceToOutput = framing.sourceToOutput;
  const cv::Size size = framing.outputSize;
  const std::vector<cv::Rect> tiles = planTiles(size, source.mat.size(), sourceToOutput, tileLimit(renderer));
  const auto showsSource = [&](const cv::Rect& tile) {
    return !sourceRegion(tile, source.mat.size(), sourceToOutput).empty();
  };
  if (std::ranges::none_of(tiles, showsSource)) return {};
  {
    const std::lock_guard lock(processMutex);  // a set-up may choose the sensor
    process->setUpRenderer(source.format, renderer);
  }

  cv::Mat output;
  try {
    for (const cv::Rect& tile : tiles) {
      const cv::Mat drawn = renderTile(renderer, source, sourceToOutput, tile, outputColorSpace);
      const cv::Mat pixels = convert(drawn.empty() ? backgroundPixels(tile.size()) : drawn);
      output.create(size, pixels.type());
      pixels.copyTo(output(tile));
    }
  } catch (...) {
    setInputImage(whole);
    throw;
  }
  setInputImage(whole);
  return output;
}

Image ImageProcessor::render(GLRenderer& renderer, ColorSpace outputColorSpace, int maxLongSide) {
  const cv::Mat pixels = renderTiles(renderer, outputColorSpace, maxLongSide, std::identity());
  return pixels.empty() ? Image() : Image{pixels, ImageFormat(PixelOrder::rgb)};
}

bool ImageProcessor::renderToFile(GLRenderer& renderer, const std::string& path, ColorSpace outputColorSpace,
                                  int bitDepth) {
  // Tile by tile, so that the whole picture only ever exists in the file's own, smallest form.
  const auto toFilePixels = [bitDepth](const cv::Mat& rgba) {
    cv::Mat bgr;
    cv::cvtColor(convertDepth(rgba, bitDepth == 16 ? CV_16U : CV_8U), bgr, cv::COLOR_RGBA2BGR);
    return bgr;
  };
  return saveImage({renderTiles(renderer, outputColorSpace, INT_MAX, toFilePixels), ImageFormat(PixelOrder::bgr)}, path,
                   bitDepth);
}

}  // namespace tonvella
