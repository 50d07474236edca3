#include "tonvella/imageio/raw_loader.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <libraw/libraw.h>
#include <opencv2/imgproc.hpp>

#include "ascii.h"
#include "raw_color.h"
#include "raw_stream.h"
#include "raw_tiles.h"
#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/decoder_threads.h"
#include "tonvella/imageio/picture_decoder.h"
#include "vignette.h"

namespace tonvella {
namespace {

/// LibRaw's own bound on what it allocates for the sensor's data, checked as it unpacks: as much as four 16-bit
/// channels of the largest picture that the file could honestly hold, and of the largest that we take at all.
unsigned maxRawMegabytes(std::int64_t fileBytes) {
  constexpr std::int64_t bytesPerPixel = 4 * sizeof(std::uint16_t);
  const std::int64_t pixels = std::min(std::max<std::int64_t>(fileBytes, 1), maxImagePixels) * maxPixelsPerFileByte;
  return static_cast<unsigned>((std::min(pixels, maxImagePixels) * bytesPerPixel >> 20) + 1);
}

// LibRaw's demosaicing methods.
constexpr int linearInterpolation = 0;
constexpr int patternedPixelGrouping = 2;

// From TIFF and DNG.
constexpr int photometricInterpretationTag = 262;
constexpr int opcodeList1Tag = 51008;
constexpr int opcodeList2Tag = 51009;
constexpr int opcodeList3Tag = 51022;
constexpr int linearRawInterpretation = 34892;
constexpr unsigned bigEndianMark = 0x4d4d;

const char* describeResult(int code) {
  switch (code) {
    case LIBRAW_UNSPECIFIED_ERROR: return "error: LIBRAW_UNSPECIFIED_ERROR";
    case LIBRAW_FILE_UNSUPPORTED: return "error: LIBRAW_FILE_UNSUPPORTED";
    case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE: return "error: LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE";
    case LIBRAW_OUT_OF_ORDER_CALL: return "error: LIBRAW_OUT_OF_ORDER_CALL";
    case LIBRAW_NO_THUMBNAIL: return "warning: LIBRAW_NO_THUMBNAIL";
    case LIBRAW_UNSUPPORTED_THUMBNAIL: return "warning: LIBRAW_UNSUPPORTED_THUMBNAIL";
    case LIBRAW_UNSUFFICIENT_MEMORY: return "error: LIBRAW_UNSUFFICIENT_MEMORY";
    case LIBRAW_DATA_ERROR: return "error: LIBRAW_DATA_ERROR";
    case LIBRAW_IO_ERROR: return "error: LIBRAW_IO_ERROR";
    case LIBRAW_CANCELLED_BY_CALLBACK: return "error: LIBRAW_CANCELLED_BY_CALLBACK";
    case LIBRAW_BAD_CROP: return "error: LIBRAW_BAD_CROP";
    case LIBRAW_TOO_BIG: return "error: LIBRAW_TOO_BIG";
    default: return nullptr;
  }
}

/// LibRaw 0.21 has moved and renumbered these.
void setUnpackOptions(libraw_data_t& data, bool monochromeTiffs, std::int64_t fileBytes) {
#if LIBRAW_VERSION >= LIBRAW_MAKE_VERSION(0, 21, 0)
  data.rawparams.options = LIBRAW_RAWOPTIONS_CONVERTFLOAT_TO_INT;
  if (monochromeTiffs) data.rawparams.options |= LIBRAW_RAWOPTIONS_ZEROFILTERS_FOR_MONOCHROMETIFFS;
  data.rawparams.max_raw_memory_mb = maxRawMegabytes(fileBytes);
#else
  data.params.raw_processing_options = LIBRAW_PROCESSING_CONVERTFLOAT_TO_INT;
  if (monochromeTiffs) data.params.raw_processing_options |= LIBRAW_PROCESSING_ZEROFILTERS_FOR_MONOCHROMETIFFS;
  data.params.max_raw_memory_mb = maxRawMegabytes(fileBytes);
#endif
}

/// Throws unless the file could honestly hold the picture, and LibRaw's buffer for the sensor's data, which has the
/// margins too.
void checkDeclaredSize(const libraw_image_sizes_t& sizes, std::int64_t fileBytes) {
  const auto bytes = static_cast<std::uint64_t>(fileBytes);
  checkedImageSize("raw picture", {sizes.width, sizes.height}, bytes);
  checkedImageSize("raw picture with its margins",
                   {std::max<std::int64_t>(sizes.raw_width, std::int64_t{sizes.width} + sizes.left_margin),
                    std::max<std::int64_t>(sizes.raw_height, std::int64_t{sizes.height} + sizes.top_margin)},
                   bytes);
}

/// Throws if the pixels would come out with more samples than the caller takes: as many channels as the camera has,
/// three at least, and halved on both sides where a mosaic is merged by its filter cells.
void checkOutputSamples(const libraw_data_t& data, bool halfSize, std::int64_t maxSamples) {
  if (maxSamples <= 0) return;
  const bool halved = halfSize && data.idata.filters != 0;
  const std::int64_t width = halved ? (data.sizes.width + 1) / 2 : data.sizes.width;
  const std::int64_t height = halved ? (data.sizes.height + 1) / 2 : data.sizes.height;
  const std::int64_t channels = std::clamp(data.idata.colors, 3, 4);
  if (width * height * channels <= maxSamples) return;
  throw std::runtime_error("The raw picture would be " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels of " + std::to_string(channels) + " channels, more than the " +
                           std::to_string(maxSamples) + " samples that it may have");
}

/// The streams of the decoders that take a picture's JPEG-coded data as its header declares it. LibRaw's DNG decoders
/// take a stream for each tile; its other lossless one takes one stream, and stops where the picture ends.
std::optional<RawTiles> jpegTilesOf(LibRaw& libraw) {
  libraw_decoder_info_t decoder{};
  if (libraw.get_decoder_info(&decoder) != LIBRAW_SUCCESS || decoder.decoder_name == nullptr) return {};
  const std::string_view name = decoder.decoder_name;
  const bool dng = name == "lossless_dng_load_raw()" || name == "lossy_dng_load_raw()";
  if (!dng && name != "lossless_jpeg_load_raw()") return {};
  const unpacker_data_t& unpacker = libraw.get_internal_data_pointer()->unpacker_data;
  const libraw_image_sizes_t& sizes = libraw.imgdata.sizes;
  constexpr std::int64_t unbounded = RawTiles::unboundedTileSide;
  return RawTiles{
      .picture = {sizes.raw_width, sizes.raw_height},
      .tile = dng ? cv::Size2l(unpacker.tile_width, unpacker.tile_length) : cv::Size2l(unbounded, unbounded),
      .samplesPerPixel = dng ? std::int64_t{unpacker.tiff_samples} : 1,
      .dataOffset = unpacker.data_offset,
      .bigEndian = static_cast<unsigned short>(unpacker.order) == bigEndianMark,
      .lossless = name != "lossy_dng_load_raw()",
      .decoderStopsAtTheEnd = !dng};
}

/// LibRaw puts the kind of directory above a tag's 16 bits. These kinds number their tags as TIFF does.
bool isTIFFTag(int tag) { return (tag >= 0x10000 && tag < 0x20000) || tag >= 0x40000; }

/// As many of the bytes as the file has.
std::vector<std::uint8_t> readBytes(LibRaw_abstract_datastream& stream, int count) {
  std::vector<std::uint8_t> bytes(std::max<INT64>(0, std::min<INT64>(count, stream.size() - stream.tell())));
  if (!bytes.empty()) bytes.resize(std::max(0, stream.read(bytes.data(), 1, bytes.size())));
  return bytes;
}

void printVignette(const VignetteParams& params) {
  std::string numbers;
  for (const double param : params) numbers += (numbers.empty() ? "" : ", ") + std::to_string(param);
  printLine("Vignette correction enabled with params: ", numbers, "Loaded vignette params from DNG.");
}

/// LibRaw halves a picture by merging 2 × 2 filter cells, which the 6 × 6 pattern of this sensor doesn't have.
bool isXTrans(const libraw_iparams_t& camera) {
  return std::string_view(camera.normalized_make) == "Fujifilm" && camera.filters == LIBRAW_XTRANS;
}

cv::Size halved(cv::Size size) { return {(size.width + 1) / 2, (size.height + 1) / 2}; }

std::int32_t orientationOfFlip(int flip) {
  constexpr std::array exifCodes{0, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < std::ssize(exifCodes) ? exifCodes[flip] : 0;
}

/// Most previews lie as the sensor does, whether or not they repeat the raw's orientation in a tag of their own. One
/// that lies across the sensor has been turned already.
cv::Mat uprightPreview(const cv::Mat& preview, cv::Size sensor, int orientation) {
  const bool liesAcross = (preview.size().aspectRatio() - 1) * (sensor.aspectRatio() - 1) < 0;
  return liesAcross && orientation >= 5 ? preview : turnedUpright(preview, orientation);
}

cv::Mat copyProcessedPixels(LibRaw& libraw) {
  int width = 0, height = 0, channels = 0, bits = 0;
  libraw.get_mem_image_format(&width, &height, &channels, &bits);
  printLine("Attempting to copy ", width, "x", height, " ", bits, "-bit image with ", channels, " channel(s)");
  if (channels != 1 && channels != 3 && channels != 4) {
    printLine("WARNING: Unsupported raw image with bit depth of ", bits, " and ", channels, " channels.");
    return {};
  }
  // LibRaw's own copy runs on one core, and only adds a turn and a tone curve, which are both turned off.
  const cv::Mat processed(height, width, CV_16UC4, libraw.imgdata.image);
  cv::Mat pixels = allocatePicture(processed.size(), CV_16UC(channels));
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    constexpr std::array sameOrder{0, 0, 1, 1, 2, 2, 3, 3};
    const cv::Mat from = processed.rowRange(rows);
    cv::Mat to = pixels.rowRange(rows);
    cv::mixChannels(&from, 1, &to, 1, sameOrder.data(), channels);
  });
  return pixels;
}

}  // namespace

RawLoader::RawLoader(const std::string& path, bool halfSize, bool monochromeTiffs, const std::stop_token& stop,
                     std::int64_t maxSamples)
    : halfSize(halfSize), libraw(std::make_unique<LibRaw>()), cancelOnStop(stop, [this] { cancel(); }) {
  image.format.colorSpace = ColorSpace::RAW;
  image.format.orientation = 0;
  installCallbacks();

  printLine("RAW: Loading file ", path);
  const std::filesystem::path file = pathFromUtf8(path);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(file, ignored)) {  // opening a pipe would block
    unpackFailed = true;
    checkResult(LIBRAW_IO_ERROR);
    return;
  }
  stream = std::make_unique<RawFileStream>(file, cancelled, [&libraw = *libraw] { libraw.setCancelFlag(); });
  setUnpackOptions(libraw->imgdata, monochromeTiffs, stream->size());
  unpackFailed = !open(file, maxSamples) || !unpack();
  if (!unpackFailed) describeImage();
}

RawLoader::~RawLoader() = default;

void RawLoader::decode() {
  if (unpackFailed) return;
  const bool stillToHalve = halfSize && isXTrans(libraw->imgdata.idata);
  cv::Mat pixels = process();
  libraw->recycle();  // its buffers are larger than the picture
  if (pixels.empty()) return;

  if (stillToHalve) cv::resize(pixels, pixels, halved(pixels.size()), 0, 0, cv::INTER_LINEAR);
  rawSize = pixels.size();
  if (pixels.channels() == 1) {
    cv::cvtColor(pixels, pixels, cv::COLOR_GRAY2RGB);
  } else if (vignetteParams && pixels.type() == CV_16UC3) {
    correctVignette(pixels, *vignetteParams);
  }
  image.mat = std::move(pixels);
}

Image RawLoader::loadThumbnail(int sufficientLongSide) {
  // Other kinds aren't even unpacked: LibRaw 0.20 overruns its buffer for a bitmap that has more bytes than pixels.
  if (unpackFailed || !libraw->is_jpeg_thumb()) return {};
  const libraw_thumbnail_t& thumbnail = libraw->imgdata.thumbnail;
  const auto unpackPreview = [&] {
    const DecoderScope decoding;
    return libraw->unpack_thumb();
  };
  if (!thumbnail.thumb && (unpackPreview() != LIBRAW_SUCCESS || overspent())) return {};
  try {
    const DecoderScope decoding;
    const cv::Mat stored = decodePicture({thumbnail.thumb, thumbnail.tlength},
                                         {.upright = false, .sufficientLongSide = sufficientLongSide});
    return {uprightPreview(stored, rawSize, image.format.orientation), ImageFormat(PixelOrder::bgr)};
  } catch (const std::exception& error) {
    printLine("Warning, unable to decode the preview of a raw file: ", error.what());
    return {};
  }
}

void RawLoader::cancel() {
  // It takes both. LibRaw asks the progress callback only between stages. Its own flag is polled for every row that it
  // unpacks, but is forgotten when a file is opened.
  cancelled = true;
  libraw->setCancelFlag();
}

bool RawLoader::checkResult(int code) {
  if (code == LIBRAW_SUCCESS) return true;
  if (const char* description = describeResult(code)) {
    printLine("LibRaw ", description);
  } else {
    printLine(code > 0 ? "LibRaw system error: " : "LibRaw unknown error: ", code);
  }
  return code == LIBRAW_NO_THUMBNAIL || code == LIBRAW_UNSUPPORTED_THUMBNAIL;
}

bool RawLoader::open(const std::filesystem::path& path, std::int64_t maxSamples) {
  const int result = [&] {
    const DecoderScope decoding;
    return libraw->open_datastream(stream.get());
  }();
  stream->opened();
  const bool failed = !checkResult(result);
  if (overspent() || failed) return false;
  try {
    checkDeclaredSize(libraw->imgdata.sizes, stream->size());
    checkOutputSamples(libraw->imgdata, halfSize, maxSamples);
    if (const std::optional<RawTiles> tiles = jpegTilesOf(*libraw)) checkRawTiles(*stream, *tiles);
    return true;
  } catch (const std::exception& error) {
    printLine("Warning, refusing the raw file ", pathToUtf8(path), " as damaged: ", error.what());
    return false;
  }
}

bool RawLoader::overspent() {
  if (!stream || !stream->spent()) return false;
  printLine("Warning, refusing a raw file as damaged: LibRaw asked for far more reading than its ", stream->size(),
            " bytes justify");
  return true;
}

void RawLoader::installCallbacks() {
  libraw->set_exifparser_handler(
      [](void* self, int tag, int /*type*/, int count, unsigned byteOrder, void* stream, INT64 /*base*/) {
        if (!isTIFFTag(tag)) return;
        static_cast<RawLoader*>(self)->readTag(tag & 0xffff, count, byteOrder == bigEndianMark,
                                               *static_cast<LibRaw_abstract_datastream*>(stream));
      },
      this);
  // LibRaw's own handler writes to standard error. It may be called from any of LibRaw's threads.
  libraw->set_dataerror_handler(
      [](void* /*self*/, const char* /*file*/, int offset) {
        if (offset < 0) return printLine("LibRaw: unexpected end of file");
        printLine("LibRaw: data corrupted at byte ", offset);
      },
      nullptr);
  libraw->set_progress_handler(
      [](void* self, LibRaw_progress stage, int iteration, int expected) {
        const auto& loader = *static_cast<RawLoader*>(self);
        const int stop = loader.cancelled || (loader.stream && loader.stream->spent()) ? 1 : 0;
        printLine("LibRaw progress: ", LibRaw::strprogress(stage), ", ", iteration, " / ", expected, ". Will stop ? ",
                  stop);
        return stop;
      },
      this);
}

void RawLoader::readTag(int tag, int count, bool bigEndian, LibRaw_abstract_datastream& stream) {
  if (tag == opcodeList1Tag || tag == opcodeList2Tag || tag == opcodeList3Tag) {
    if (const auto params = findVignetteOpcode(readBytes(stream, count))) {
      vignetteParams = params;
      printVignette(*params);
    }
  } else if (tag == photometricInterpretationTag) {
    const std::vector<std::uint8_t> bytes = readBytes(stream, 2);
    if (bytes.size() < 2) return;
    linearRaw |= (bigEndian ? bytes[0] << 8 | bytes[1] : bytes[1] << 8 | bytes[0]) == linearRawInterpretation;
  }
}

bool RawLoader::unpack() {
  libraw_decoder_info_t decoder{};
  checkResult(libraw->get_decoder_info(&decoder));
  setOutputParameters();
  if (halfSize) printLine("HALF SIZE!");
  // LibRaw's decoders of Fujifilm's compressed files and of Canon's CR3 throw inside OpenMP regions when a file ends
  // early, which ends the process.
  const std::string_view decoderName = decoder.decoder_name ? decoder.decoder_name : "";
  stream->goOnPastTheEnd(decoderName == "fuji_compressed_load_raw()" || decoderName == "crxLoadRaw()");
  const int result = [&] {
    const DecoderScope decoding;
    return libraw->unpack();
  }();
  stream->goOnPastTheEnd(false);
  const bool failed = !checkResult(result);
  if (overspent() || failed) return false;
  if (!stream->readPastTheEnd()) return true;
  printLine("Warning, refusing a raw file as damaged: its data goes on past its end, at ", stream->size(), " bytes");
  return false;
}

void RawLoader::setOutputParameters() {
  libraw_data_t& data = libraw->imgdata;
  printLine("Make and model are: ", data.idata.make, " ", data.idata.model);

  libraw_output_params_t& params = data.params;
  params.output_bps = 16;
  params.output_color = 0;  // the camera's own
  params.use_camera_wb = 0;
  params.use_camera_matrix = 0;
  params.highlight = 0;
  params.gamm[0] = params.gamm[1] = 1;
  params.no_auto_bright = 1;
  params.user_flip = 0;
  // Without a white balance the channels keep the ratios that the sensor measured through the film.
  std::fill_n(params.user_mul, 4, 1.0F);
  std::fill_n(data.color.pre_mul, 4, 1.0F);

  const bool xTrans = isXTrans(data.idata);
  params.half_size = halfSize && !xTrans;
  params.user_qual = halfSize && xTrans ? linearInterpolation : patternedPixelGrouping;
}

void RawLoader::describeImage() {
  const libraw_data_t& data = libraw->imgdata;
  printLine("Unpacked raw file ", data.sizes.raw_width, "x", data.sizes.raw_height);

  image.format.orientation = orientationOfFlip(data.sizes.flip);
  image.format.metadata = {.make = asciiLowercase(data.idata.normalized_make),
                           .model = asciiLowercase(data.idata.normalized_model),
                           .displayMake = data.idata.make,
                           .displayModel = data.idata.model};

  const bool mosaic = !linearRaw && data.rawdata.raw_image != nullptr;
  rawSize = {data.sizes.width, data.sizes.height};
  if (mosaic && data.params.half_size) rawSize = halved(rawSize);
  printLine("Raw image size: ", rawSize.width, ", ", rawSize.height);

  image.format.colorSpaceRecords = makeCameraRecords(data.color);
}

cv::Mat RawLoader::process() {
  setOutputParameters();
  if (libraw->have_fpdata()) libraw->convertFloatToInt(4096, 32767, 16383);
  const int result = [&] {
    const DecoderScope decoding;
    return libraw->dcraw_process();
  }();
  const bool failed = !checkResult(result);
  if (overspent() || failed) return {};
  printLine("FLOATING POINT??? ", libraw->have_fpdata(), ", ", libraw->is_floating_point());
  return copyProcessedPixels(*libraw);
}

}  // namespace tonvella
