#include "support/dng_writer.h"

#include <bit>
#include <cmath>
#include <map>
#include <span>

#include <opencv2/imgcodecs.hpp>

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"

namespace tonvella::test {
namespace {

enum Tag : std::uint16_t {
  newSubfileType = 254,
  imageWidth = 256,
  imageLength = 257,
  bitsPerSample = 258,
  compression = 259,
  photometricInterpretation = 262,
  make = 271,
  model = 272,
  stripOffsets = 273,
  orientation = 274,
  samplesPerPixel = 277,
  rowsPerStrip = 278,
  stripByteCounts = 279,
  subIFDs = 330,
  cfaRepeatPatternDim = 33421,
  cfaPattern = 33422,
  dngVersion = 50706,
  blackLevel = 50714,
  whiteLevel = 50717,
  colorMatrix1 = 50721,
  analogBalance = 50727,
  calibrationIlluminant1 = 50778,
  forwardMatrix1 = 50964,
  opcodeList3 = 51022,
};

enum class Type : std::uint16_t {
  byte = 1,
  ascii = 2,
  u16 = 3,
  u32 = 4,
  rational = 5,
  undefined = 7,
  signedRational = 10
};

constexpr int uncompressed = 1, jpegCompressed = 7;
constexpr int yCbCr = 6, colorFilterArray = 32803, linearRaw = 34892;

std::string toBytes(std::uint64_t value, int size, bool bigEndian) {
  std::string bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[bigEndian ? size - 1 - i : i] = static_cast<char>(value >> 8 * i);
  return bytes;
}

/// Builds a TIFF file from front to back: data first, then the directory that points to it.
class TiffFile {
 public:
  explicit TiffFile(bool bigEndian) : bigEndian(bigEndian), file((bigEndian ? "MM" : "II") + u16(42) + u32(0)) {}

  void setBytes(int tag, Type type, const std::string& bytes) { setField(tag, type, bytes.size(), bytes); }
  void setText(int tag, const std::string& text) { setBytes(tag, Type::ascii, text + '\0'); }
  void setLong(int tag, std::uint32_t value) { setField(tag, Type::u32, 1, u32(value)); }

  void setShorts(int tag, const std::vector<int>& values) {
    std::string bytes;
    for (const int value : values) bytes += u16(value);
    setField(tag, Type::u16, values.size(), bytes);
  }

  void setFractions(int tag, Type type, std::span<const double> values) {
    constexpr int denominator = 1'000'000;
    std::string bytes;
    for (const double value : values) bytes += u32(std::lround(value * denominator)) + u32(denominator);
    setField(tag, type, values.size(), bytes);
  }

  void setStrip(cv::Size size, int channels, int bits, std::string_view bytes) {
    setLong(imageWidth, size.width);
    setLong(imageLength, size.height);
    setLong(rowsPerStrip, size.height);
    setShorts(samplesPerPixel, {channels});
    setShorts(bitsPerSample, std::vector(channels, bits));
    setLong(stripOffsets, append(bytes));
    setLong(stripByteCounts, bytes.size());
  }

  /// Writes the fields set so far as a directory, and returns its offset.
  std::uint32_t endDirectory() {
    std::string directory = u16(fields.size());
    for (const auto& [tag, field] : fields) directory += u16(tag) + field;
    fields.clear();
    return append(directory + u32(0));
  }

  /// Ends the main directory.
  std::string finish() && {
    const std::uint32_t offset = endDirectory();
    return std::move(file.replace(4, 4, u32(offset)));
  }

 private:
  std::string u16(std::uint64_t value) const { return toBytes(value, 2, bigEndian); }
  std::string u32(std::uint64_t value) const { return toBytes(value, 4, bigEndian); }

  std::uint32_t append(std::string_view bytes) {
    if (file.size() % 2 != 0) file += '\0';
    file += bytes;
    return file.size() - bytes.size();
  }

  void setField(int tag, Type type, std::size_t count, const std::string& bytes) {
    const std::string value = bytes.size() > 4 ? u32(append(bytes)) : bytes + std::string(4 - bytes.size(), '\0');
    fields[tag] = u16(static_cast<std::uint16_t>(type)) + u32(count) + value;
  }

  bool bigEndian;
  std::string file;
  std::map<int, std::string> fields;
};

/// The channel that each pixel of the repeating cell sees. Empty for a linear sensor.
cv::Mat1b filterPattern(Dng::Sensor sensor) {
  if (sensor == Dng::Sensor::linear) return {};
  if (sensor == Dng::Sensor::bayer) return cv::Mat1b({2, 2}, {0, 1, 1, 2});
  return cv::Mat1b({6, 6}, {1, 1, 0, 1, 1, 2,  //
                            1, 1, 2, 1, 1, 0,  //
                            2, 0, 1, 0, 2, 1,  //
                            1, 1, 2, 1, 1, 0,  //
                            1, 1, 0, 1, 1, 2,  //
                            0, 2, 1, 2, 0, 1});
}

cv::Mat1w mosaic(const cv::Mat3w& rgb, const cv::Mat1b& pattern) {
  cv::Mat1w samples(rgb.size());
  for (int y = 0; y < rgb.rows; ++y) {
    for (int x = 0; x < rgb.cols; ++x) samples(y, x) = rgb(y, x)[pattern(y % pattern.rows, x % pattern.cols)];
  }
  return samples;
}

std::string sampleBytes(const cv::Mat& samples, bool bigEndian) {
  std::string bytes;
  bytes.reserve(samples.total() * samples.elemSize());
  for (int y = 0; y < samples.rows; ++y) bytes.append(samples.ptr<char>(y), samples.cols * samples.elemSize());
  if (bigEndian != (std::endian::native == std::endian::big)) {
    for (std::size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  return bytes;
}

void addPreview(TiffFile& tiff, const cv::Mat& preview, int orientationTag) {
  std::vector<std::uint8_t> jpeg;
  TONVELLA_EXPECT(cv::imencode(".jpg", preview, jpeg));
  tiff.setLong(newSubfileType, 1);
  tiff.setShorts(compression, {jpegCompressed});
  tiff.setShorts(photometricInterpretation, {yCbCr});
  tiff.setStrip(preview.size(), 3, 8, withOrientationTag({jpeg.begin(), jpeg.end()}, orientationTag));
  tiff.setLong(subIFDs, tiff.endDirectory());
}

void addSensorData(TiffFile& tiff, const Dng& dng) {
  const cv::Mat1b pattern = filterPattern(dng.sensor);
  TONVELLA_EXPECT(dng.pixels.type() == CV_16UC3 || (dng.pixels.type() == CV_16UC1 && pattern.empty()));
  const cv::Mat samples = pattern.empty() ? dng.pixels : cv::Mat(mosaic(dng.pixels, pattern));

  tiff.setLong(newSubfileType, 0);
  tiff.setShorts(compression, {uncompressed});
  tiff.setShorts(photometricInterpretation, {pattern.empty() ? linearRaw : colorFilterArray});
  tiff.setShorts(blackLevel, std::vector(samples.channels(), dng.blackLevel));
  tiff.setShorts(whiteLevel, std::vector(samples.channels(), dng.whiteLevel));
  tiff.setStrip(dng.declaredSize.empty() ? samples.size() : dng.declaredSize, samples.channels(), 16,
                sampleBytes(samples, dng.bigEndian));
  if (pattern.empty()) return;
  tiff.setShorts(cfaRepeatPatternDim, {pattern.rows, pattern.cols});
  tiff.setBytes(cfaPattern, Type::byte, std::string(pattern.begin(), pattern.end()));
}

void addCalibrations(TiffFile& tiff, const Dng& dng) {
  TONVELLA_EXPECT(dng.calibrations.size() <= 2);
  if (dng.pixels.channels() == 1) return;
  for (int i = 0; i < std::ssize(dng.calibrations); ++i) {
    const Dng::Calibration& calibration = dng.calibrations[i];
    tiff.setShorts(calibrationIlluminant1 + i, {calibration.illuminant});
    tiff.setFractions(colorMatrix1 + i, Type::signedRational, calibration.colorMatrix);
    if (calibration.forwardMatrix) {
      tiff.setFractions(forwardMatrix1 + i, Type::signedRational, *calibration.forwardMatrix);
    }
  }
  if (dng.analogBalance) tiff.setFractions(analogBalance, Type::rational, *dng.analogBalance);
}

std::string opcodeWord(std::uint64_t value) { return toBytes(value, 4, true); }

}  // namespace

std::string encodeDng(const Dng& dng) {
  TiffFile tiff(dng.bigEndian);
  if (!dng.preview.empty()) addPreview(tiff, dng.preview, dng.previewOrientation);
  tiff.setBytes(dngVersion, Type::byte, {1, 4, 0, 0});
  tiff.setText(make, dng.make);
  tiff.setText(model, dng.model);
  tiff.setShorts(orientation, {dng.orientation});
  addCalibrations(tiff, dng);
  if (!dng.opcodeList.empty()) tiff.setBytes(opcodeList3, Type::undefined, dng.opcodeList);
  addSensorData(tiff, dng);
  return std::move(tiff).finish();
}

void writeDng(const std::string& path, const Dng& dng) { replaceFile(pathFromUtf8(path), encodeDng(dng)); }

std::string withOrientationTag(std::string jpeg, int orientation) {
  if (orientation == 0) return jpeg;
  std::string segment(
      "\xff\xe1\0\x22"
      "Exif\0\0MM\0\x2a\0\0\0\x08\0\1\x01\x12\0\3\0\0\0\1\0?\0\0\0\0\0\0",
      36);
  segment[segment.find('?')] = static_cast<char>(orientation);
  return jpeg.insert(2, segment);
}

std::string dngOpcode(std::uint32_t id, const std::vector<double>& parameters) {
  constexpr std::uint32_t version = 0x01030000, flags = 0;
  std::string bytes = opcodeWord(id) + opcodeWord(version) + opcodeWord(flags) + opcodeWord(8 * parameters.size());
  for (const double parameter : parameters) bytes += toBytes(std::bit_cast<std::uint64_t>(parameter), 8, true);
  return bytes;
}

std::string dngOpcodeList(const std::vector<std::string>& opcodes) {
  std::string bytes = opcodeWord(opcodes.size());
  for (const std::string& opcode : opcodes) bytes += opcode;
  return bytes;
}

}  // namespace tonvella::test
