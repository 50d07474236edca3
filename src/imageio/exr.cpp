#include "tonvella/imageio/exr.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStdIO.h>
#include <ImfThreading.h>

#include "decoders.h"
#include "exr_limits.h"
#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {
namespace {

constexpr float dwaCompressionLevel = 120;

/// The brightest value that survives the lossy modes: their error would carry anything near the top of the half
/// floats over into infinity.
constexpr float lossyCeiling = 16384;

/// Row by row, without gaps.
struct HalfPixels {
  cv::Size size;
  std::vector<Imf::Rgba> values;
};

Chromaticity toChromaticity(const Imath::V2f& xy) { return {xy.x, xy.y}; }

Matrix3 rgbToXYZMatrix(const Imf::Chromaticities& space) {
  return primariesToXYZMatrix(toChromaticity(space.red), toChromaticity(space.green), toChromaticity(space.blue),
                              xyToXYZ(toChromaticity(space.white)));
}

bool spansColorSpace(const Imf::Chromaticities& space) {
  const Matrix3 inverse = invertMatrix3(rgbToXYZMatrix(space));
  return std::all_of(inverse.begin(), inverse.end(), [](double entry) { return std::isfinite(entry); });
}

/// Rec. 709, as OpenEXR prescribes, for a file that names no colour space.
ColorSpaceRecord recordOf(const Imf::Header& header) {
  const bool named = Imf::hasChromaticities(header) && spansColorSpace(Imf::chromaticities(header));
  const Imf::Chromaticities space = named ? Imf::chromaticities(header) : Imf::Chromaticities();
  return makeColorSpaceRecord(invertMatrix3(rgbToXYZMatrix(space)), toChromaticity(space.white));
}

/// OpenEXR keeps the chunk or the row of tiles that it decoded last, so bands of this many rows decode each once.
int bandRowsOf(const Imf::Header& header) {
  constexpr int scanLineRows = 64;  // as many as any compression puts in a chunk but DWAB's 256, and that is kept
  return header.hasTileDescription() ? static_cast<int>(header.tileDescription().ySize) : scanLineRows;
}

cv::Mat readPixels(Imf::RgbaInputFile& file, const DecodeOptions& options, cv::Size* wholeSize) {
  const Imath::Box2i window = file.dataWindow();
  const cv::Size size(window.size().x + 1, window.size().y + 1);
  if (wholeSize) *wholeSize = size;
  return readInBands(size, CV_16FC4, bandRowsOf(file.header()), options, [&](int top, cv::Mat& band) {
    const Imath::Box2i part({window.min.x, window.min.y + top}, {window.max.x, window.min.y + top + band.rows - 1});
    // OpenEXR wants the address of pixel (0, 0), which may lie far outside the band. Only it can work that out safely.
    char* origin = Imf::Slice::Make(Imf::HALF, band.data, part, band.elemSize(), band.step).base;
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, band.cols);
    file.readPixels(part.min.y, part.max.y);
  });
}

Image read(Imf::IStream& stream, std::uint64_t fileSize, const DecodeOptions& options, cv::Size* wholeSize) {
  setOpenEXRThreadCount();
  checkEXRLimits(stream, fileSize, options);
  Imf::RgbaInputFile file(stream);

  Image image{readPixels(file, options, wholeSize), {}};
  image.format.colorSpace = ColorSpace::RAW;
  image.format.colorSpaceRecords = {recordOf(file.header())};
  return image;
}

/// Those of the calibration for D50. A record without a usable matrix has none.
std::optional<Imf::Chromaticities> chromaticitiesOf(const ImageFormat& format) {
  const Matrix3 cameraToXYZ = format.interpolatedColorSpaceRecord(d50WhiteXY).whiteBalancedCameraToXYZMatrix();
  const auto xyOf = [&](const Vector3& rgb) {
    const Chromaticity xy = xyzToXY(multiplyMatrix3Vector(cameraToXYZ, rgb));
    return Imath::V2f(Imath::V2d(xy[0], xy[1]));
  };
  const Imf::Chromaticities space(xyOf({1, 0, 0}), xyOf({0, 1, 0}), xyOf({0, 0, 1}), xyOf({1, 1, 1}));
  return spansColorSpace(space) ? std::optional(space) : std::nullopt;
}

Imf::Header makeEXRHeader(cv::Size size, const ImageFormat& format, Imf::Compression compression) {
  Imf::Header header(size.width, size.height);
  header.compression() = compression;
  header.insert("dwaCompressionLevel", Imf::FloatAttribute(dwaCompressionLevel));
  Imf::addChromaticities(header, chromaticitiesOf(format).value_or(Imf::Chromaticities()));
  return header;
}

/// Chroma is stored for 2 × 2 pixels. A side of one pixel has to stay.
cv::Size withEvenSides(cv::Size size) {
  const auto even = [](int side) { return side == 1 ? 1 : side - side % 2; };
  return {even(size.width), even(size.height)};
}

HalfPixels convertToHalf(const Image& image, bool yc) {
  if (image.mat.channels() != 1) TONVELLA_EXPECT(image.mat.channels() >= 3);
  if (!isPictureDepth(image.mat.depth())) throw std::invalid_argument("Can't convert supplied mat to CV_16F");

  using Channels = std::array<int, 3>;
  const bool swapped = image.format.pixelOrder == PixelOrder::bgr && !yc;
  const auto [red, green, blue] = image.mat.channels() == 1 ? Channels{0, 0, 0}
                                  : swapped                 ? Channels{2, 1, 0}
                                                            : Channels{0, 1, 2};
  const cv::Mat halves = convertDepth(image.mat, CV_16F);
  HalfPixels pixels{yc ? withEvenSides(halves.size()) : halves.size(), {}};
  pixels.values.reserve(pixels.size.area());
  for (int row = 0; row < pixels.size.height; ++row) {
    for (int column = 0; column < pixels.size.width; ++column) {
      const auto* samples = halves.ptr<half>(row, column);
      pixels.values.emplace_back(samples[red], samples[green], samples[blue]);
    }
  }
  return pixels;
}

/// The lossy coders turn infinities black.
void saturate(HalfPixels& pixels) {
  for (Imf::Rgba& pixel : pixels.values) {
    for (half* sample : {&pixel.r, &pixel.g, &pixel.b}) {
      *sample = sample->isNan() ? 0 : std::clamp<float>(*sample, -lossyCeiling, lossyCeiling);
    }
  }
}

/// Red and blue are stored as ratios to the luminance, and green is what remains of it. That holds a picture only if
/// green has real weight and no colour's luminance nears 0. In Rec. 709 none does, but a camera's blue primary
/// usually has a negative luminance, so that a deep blue would come back black and ring into its neighbours.
bool suitsLumaChroma(const HalfPixels& pixels, const Imf::Chromaticities& space) {
  constexpr double minGreenWeight = 0.3;
  constexpr double minLuminance = 0.07;  // of a colour whose largest channel is 1: just below Rec. 709's blue
  if (pixels.size.width == 1 || pixels.size.height == 1) return false;

  const Matrix3 rgbToXYZ = rgbToXYZMatrix(space);
  const cv::Vec3d weights(rgbToXYZ[3], rgbToXYZ[4], rgbToXYZ[5]);
  const auto hasLuminance = [&](const Imf::Rgba& pixel) {
    const cv::Vec3d rgb(std::max<float>(pixel.r, 0), std::max<float>(pixel.g, 0), std::max<float>(pixel.b, 0));
    return weights.dot(rgb) >= minLuminance * std::max({rgb[0], rgb[1], rgb[2]});
  };
  return weights[1] >= minGreenWeight && std::all_of(pixels.values.begin(), pixels.values.end(), hasLuminance);
}

std::string write(const HalfPixels& pixels, const Imf::Header& header, Imf::RgbaChannels channels) {
  Imf::StdOSStream stream;
  {
    Imf::RgbaOutputFile file(stream, header, channels);  // completes the stream when it is destroyed
    file.setFrameBuffer(pixels.values.data(), 1, pixels.size.width);
    file.writePixels(pixels.size.height);
  }
  return stream.str();
}

}  // namespace

Image readEXR(const std::string& path, const DecodeOptions& options, cv::Size* wholeSize) {
  // Asking for the size first refuses folders, and pipes, whose opening would block.
  const std::uint64_t fileSize = std::filesystem::file_size(pathFromUtf8(path));
  Imf::StdIFStream stream(path.c_str());
  return read(stream, fileSize, options, wholeSize);
}

Image readEXRFromMemory(std::string_view bytes, const DecodeOptions& options, cv::Size* wholeSize) {
  Imf::StdISStream stream;
  stream.str(std::string(bytes));
  return read(stream, bytes.size(), options, wholeSize);
}

std::string writeEXRToMemory(const Image& image, EXRMode mode) {
  setOpenEXRThreadCount();
  const bool lossless = mode == EXRMode::piz;
  const bool yc = mode == EXRMode::lumaChroma;

  HalfPixels pixels = convertToHalf(image, yc);
  if (!lossless) saturate(pixels);
  const Imf::Header header =
      makeEXRHeader(pixels.size, image.format, lossless ? Imf::PIZ_COMPRESSION : Imf::DWAB_COMPRESSION);
  return write(pixels, header,
               yc && suitsLumaChroma(pixels, Imf::chromaticities(header)) ? Imf::WRITE_YC : Imf::WRITE_RGB);
}

void setOpenEXRThreadCount() {
  static std::once_flag once;
  std::call_once(once, [] { Imf::setGlobalThreadCount(static_cast<int>(std::thread::hardware_concurrency())); });
}

}  // namespace tonvella
