#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tonvella/core/color_space_record.h"
#include "tonvella/core/serializable.h"

namespace tonvella {

/// The shaders and JavaScript see these numbers; files hold the names.
enum class ColorSpace : std::int32_t {
  XYZ = 0,
  Lab = 1,
  sRGB = 2,
  DisplayP3 = 3,
  RAW = 4,  ///< linear, in the primaries that the colour-space records describe
  GenericLogRGB = 5,
  sRGBLinear = 6,
  DisplayP3Linear = 7,
};

enum class PixelOrder : std::int32_t { rgb = 0, bgr = 1 };

// A name or number that is not listed converts as the first entry.
NLOHMANN_JSON_SERIALIZE_ENUM(ColorSpace, {{ColorSpace::XYZ, "XYZ"},
                                          {ColorSpace::Lab, "Lab"},
                                          {ColorSpace::sRGB, "sRGB"},
                                          {ColorSpace::DisplayP3, "DisplayP3"},
                                          {ColorSpace::RAW, "RAW"},
                                          {ColorSpace::GenericLogRGB, "GenericLogRGB"},
                                          {ColorSpace::sRGBLinear, "sRGBLinear"},
                                          {ColorSpace::DisplayP3Linear, "DisplayP3Linear"}})
NLOHMANN_JSON_SERIALIZE_ENUM(PixelOrder, {{PixelOrder::rgb, "rgb"}, {PixelOrder::bgr, "bgr"}})

/// The most pixels that a picture may have, as a source or as an output.
inline constexpr std::int64_t maxImagePixels = std::int64_t{1} << 30;

/// The size that a file claims for a picture or for a piece of one. Throws `std::runtime_error`, naming what it is the
/// size of, if that has no pixels or too many.
cv::Size checkedImageSize(const std::string& what, cv::Size2l size);

/// The most pixels that one byte of a file may stand for. Deflate, the thriftiest coder of our formats, makes a byte of
/// about 1,000 equal ones, and so of 1,000 grey pixels; photographs and scans of film need far more. Above this, a file
/// only declares a picture whose memory it would take, and it is refused as damaged.
inline constexpr std::int64_t maxPixelsPerFileByte = 4096;

/// The samples of the largest real photographs: 50 megapixels of up to four samples each (CMYK, or colour and alpha).
/// Up to the work that such a picture asks of a decoder (its samples, its coefficients, a pass over them for each of
/// `photographPasses` scans), a file that meets the floor of `maxPixelsPerFileByte` is decoded whatever its coder
/// spent on it, since it costs what its size does: a coder without a floor of its own, as JPEG 2000's and JPEG's
/// arithmetic one are, codes a flat frame (overexposed, clear film base, a scan's black borders) in next to nothing.
/// A coder's own figures for each byte hold only beyond it, where a file asks for more than any photograph does.
inline constexpr std::int64_t photographSamples = 4 * std::int64_t{50'000'000};
/// The passes of a progression over a photograph's samples, counted over all four: a few dozen. libjpeg's own
/// progression passes over each component in six scans; the finest that writers make, up to a hundred scans of a grey
/// picture, pass over its one component no more in all.
inline constexpr int photographPasses = 32;

/// Whether `work` is no more than a photograph's, at `perSample` for each of its samples (see `photographSamples`),
/// or else than `justified` by the file's bytes at its coder's figures.
constexpr bool isJustifiedWork(double work, double perSample, double justified) {
  return work <= perSample * static_cast<double>(photographSamples) || work <= justified;
}

/// Likewise, and throws unless `pixelBytes` could honestly carry the picture's pixels. They are the bytes that the
/// decoder turns into pixels, as the caller has counted them: not the file's comments, previews, metadata or what
/// follows its end, which cost nothing to pad. A format whose coder can't make one byte of as many pixels gives its own
/// floor as `pixelsPerByte`; more than `maxPixelsPerFileByte` never counts.
cv::Size checkedImageSize(const std::string& what, cv::Size2l size, std::uint64_t pixelBytes,
                          double pixelsPerByte = maxPixelsPerFileByte);

/// The camera, as its file names it (normalised, in lower case) and as it is to be shown.
struct ImageMetadata {
  std::string make;
  std::string model;
  std::string displayMake;
  std::string displayModel;
};

/// How to read an image's pixels.
struct ImageFormat final : Serializable {
  ColorSpace colorSpace = ColorSpace::sRGB;
  std::int32_t orientation = 1;  ///< EXIF code, 1 to 8, that is still to be applied; 0 when a raw file gives none
  PixelOrder pixelOrder = PixelOrder::rgb;
  ImageMetadata metadata;  ///< not in `toJson`; process files add it
  std::vector<ColorSpaceRecord> colorSpaceRecords;

  /// Without a colour-space record.
  ImageFormat() = default;
  /// With the record of sRGB.
  explicit ImageFormat(PixelOrder pixelOrder);

  /// The calibration for a light: the first two records blended in reciprocal temperature, as DNG prescribes; the only
  /// record if there is one; a default record if there is none.
  ColorSpaceRecord interpolatedColorSpaceRecord(const Chromaticity& targetWhite) const;

  std::string className() const override { return "ImageFormat"; }
  Json toJson() const override;
  bool fromJson(const Json& properties) override;
};

/// Copies share their pixels: clone `mat` before changing it.
struct Image {
  cv::Mat mat;
  ImageFormat format;
};

}  // namespace tonvella
