/*
 * Builds DNG files in memory, from a picture to the bytes of a TIFF. Pixel data and long values
 * are appended to one growing string while the fields that describe them gather in a map; ending a
 * directory writes that map behind the data, and the header is pointed at the main directory last.
 * A preview goes in first, as a directory of its own. Lossless JPEG is coded here bit by bit and
 * lossy JPEG by OpenCV, and either stream can be damaged on purpose before it is stored.
 */
#include "support/dng_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <span>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"

namespace tonvella::test {
namespace {

// Unscoped, so that a tag converts to int and can be added to: the second calibration's tags
// follow the first's directly, as 50722 follows 50721.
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
  tileWidth = 322,
  tileLength = 323,
  tileOffsets = 324,
  tileByteCounts = 325,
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

constexpr int uncompressed = 1, jpegCompressed = 7, lossyJPEG = 34892;  // the second is lossless in a DNG
// 34892 serves twice without a clash, here as a photometric interpretation and above as a
// compression, since each is stored under its own tag.
constexpr int yCbCr = 6, colorFilterArray = 32803, linearRaw = 34892;

// 0x1234 in two bytes gives 12 34 in big-endian order and 34 12 otherwise. Higher bytes that don't
// fit are dropped, which turns a negative number widened to 64 bits into its two's complement of
// the wanted size.
std::string toBytes(std::uint64_t value, int size, bool bigEndian) {
  std::string bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[bigEndian ? size - 1 - i : i] = static_cast<char>(value >> 8 * i);
  return bytes;
}

/// Builds a TIFF file from front to back: data first, then the directory that points to it.
class TiffFile {
 public:
  // The four zero bytes at offset 4 hold the place of the main directory's offset, which `finish`
  // fills in.
  explicit TiffFile(bool bigEndian) : bigEndian(bigEndian), file((bigEndian ? "MM" : "II") + u16(42) + u32(0)) {}

  void setBytes(int tag, Type type, const std::string& bytes) { setField(tag, type, bytes.size(), bytes); }
  // TIFF counts the closing zero as part of a text, so "abc" has the count 4.
  void setText(int tag, const std::string& text) { setBytes(tag, Type::ascii, text + '\0'); }
  void setLong(int tag, std::uint32_t value) { setField(tag, Type::u32, 1, u32(value)); }

  void setLongs(int tag, const std::vector<std::uint32_t>& values) {
    std::string bytes;
    for (const std::uint32_t value : values) bytes += u32(value);
    setField(tag, Type::u32, values.size(), bytes);
  }

  void setShorts(int tag, const std::vector<int>& values) {
    std::string bytes;
    for (const int value : values) bytes += u16(value);
    setField(tag, Type::u16, values.size(), bytes);
  }

  void setFractions(int tag, Type type, std::span<const double> values) {
    constexpr int denominator = 1'000'000;
    std::string bytes;
    // Each value takes eight bytes, a numerator and a denominator, but counts as one: 0.4124
    // becomes 412400 / 1000000. Six decimals survive, and a signed value must stay within about
    // ±2147 for its numerator to fit 32 bits.
    for (const double value : values) bytes += u32(std::lround(value * denominator)) + u32(denominator);
    setField(tag, type, values.size(), bytes);
  }

  void setStrip(cv::Size size, int channels, int bits, std::string_view bytes) {
    setLong(imageWidth, size.width);
    setLong(imageLength, size.height);
    // One strip holds the whole picture. The size is written as given and isn't compared with the
    // bytes, which lets a caller declare a false one.
    setLong(rowsPerStrip, size.height);
    setShorts(samplesPerPixel, {channels});
    setShorts(bitsPerSample, std::vector(channels, bits));
    setLong(stripOffsets, append(bytes));
    setLong(stripByteCounts, bytes.size());
  }

  /// The first tile's bytes may stand for all.
  void setTiles(cv::Size size, cv::Size tile, int channels, int bits, const std::vector<std::string>& tiles,
                bool shareFirst) {
    setLong(imageWidth, size.width);
    setLong(imageLength, size.height);
    setShorts(samplesPerPixel, {channels});
    setShorts(bitsPerSample, std::vector(channels, bits));
    setLong(tileWidth, tile.width);
    setLong(tileLength, tile.height);
    std::vector<std::uint32_t> offsets, counts;
    for (const std::string& bytes : tiles) {
      // When sharing, only the first tile is appended and the later offsets repeat its own.
      offsets.push_back(shareFirst && !offsets.empty() ? offsets.front() : append(bytes));
      counts.push_back(bytes.size());
    }
    setLongs(tileOffsets, offsets);
    setLongs(tileByteCounts, counts);
  }

  /// Writes the fields set so far as a directory, and returns its offset.
  std::uint32_t endDirectory() {
    // A directory is a count, entries of 12 bytes and the offset of the next directory, here 0 for
    // none. Clearing the fields lets the same object go on to another directory.
    std::string directory = u16(fields.size());
    for (const auto& [tag, field] : fields) directory += u16(tag) + field;
    fields.clear();
    return append(directory + u32(0));
  }

  /// Ends the main directory.
  std::string finish() && {
    // The directory has to be appended before its offset is known; only then can the header's
    // placeholder be overwritten, at the same length so that nothing shifts.
    const std::uint32_t offset = endDirectory();
    return std::move(file.replace(4, 4, u32(offset)));
  }

 private:
  std::string u16(std::uint64_t value) const { return toBytes(value, 2, bigEndian); }
  std::string u32(std::uint64_t value) const { return toBytes(value, 4, bigEndian); }

  std::uint32_t append(std::string_view bytes) {
    // TIFF wants offsets to be even. Six bytes appended to a file of 13 are preceded by one zero
    // and start at 14, the offset returned.
    if (file.size() % 2 != 0) file += '\0';
    file += bytes;
    return file.size() - bytes.size();
  }

  void setField(int tag, Type type, std::size_t count, const std::string& bytes) {
    // Up to four bytes sit in the entry itself, at its front: a big-endian short of 3 is 00 03 00
    // 00. Anything longer is appended to the file at once, and the entry holds its offset.
    const std::string value = bytes.size() > 4 ? u32(append(bytes)) : bytes + std::string(4 - bytes.size(), '\0');
    fields[tag] = u16(static_cast<std::uint16_t>(type)) + u32(count) + value;
  }

  // Must stay declared before `file`, whose initializer calls `u16` and `u32`, which read it.
  bool bigEndian;
  std::string file;
  // Maps a tag to the ten bytes that follow it in its entry. The map's order matters, as TIFF
  // wants entries by ascending tag; callers may therefore set fields in any order.
  std::map<int, std::string> fields;
};

/// The channel that each pixel of the repeating cell sees. Empty for a linear sensor.
cv::Mat1b filterPattern(Dng::Sensor sensor) {
  if (sensor == Dng::Sensor::linear) return {};
  if (sensor == Dng::Sensor::bayer) return cv::Mat1b({2, 2}, {0, 1, 1, 2});
  // X-Trans: of the 36 pixels 20 see green, 8 red and 8 blue.
  return cv::Mat1b({6, 6}, {1, 1, 0, 1, 1, 2,  //
                            1, 1, 2, 1, 1, 0,  //
                            2, 0, 1, 0, 2, 1,  //
                            1, 1, 2, 1, 1, 0,  //
                            1, 1, 0, 1, 1, 2,  //
                            0, 2, 1, 2, 0, 1});
}

// The pattern must not be empty, as its size is a divisor. With the Bayer cell, the pixel in row
// 3, column 2 looks up row 1, column 0, and keeps green.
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
  // Copied row by row, since a matrix that is a part of another has gaps between its rows.
  for (int y = 0; y < samples.rows; ++y) bytes.append(samples.ptr<char>(y), samples.cols * samples.elemSize());
  // Swapping pairs of bytes is right for 16-bit samples only.
  if (bigEndian != (std::endian::native == std::endian::big)) {
    for (std::size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  return bytes;
}

/// Writes bits from the most significant on, with a zero after each byte of all ones, as a JPEG's scan has them.
class BitWriter {
 public:
  void put(std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte = byte << 1 | (bits >> i & 1);
      if (++filled == 8) flush();
    }
  }

  /// Pads the last byte with ones.
  std::string finish() && {
    while (filled != 0) put(1, 1);
    // The padding goes through `put`, so a last byte that comes out as all ones still gets its
    // zero.
    return std::move(bytes);
  }

 private:
  void flush() {
    bytes += static_cast<char>(byte);
    if (byte == 0xFF) bytes += '\0';
    byte = 0;
    filled = 0;
  }

  std::string bytes;
  std::uint32_t byte = 0;
  int filled = 0;
};

std::string jpegSegment(int marker, const std::string& body) {
  // A segment's length counts its own two bytes but not the marker, and is big-endian whatever the
  // TIFF around it uses.
  return std::string{'\xFF', static_cast<char>(marker)} + toBytes(body.size() + 2, 2, true) + body;
}

/// Where the segment of the first of a JPEG's markers that is one of these begins.
std::size_t segmentAt(const std::string& jpeg, std::initializer_list<int> markers) {
  // Starts behind the two bytes of the start marker and hops from segment to segment by their
  // lengths. One of the markers must come before the scan's data, as nothing else ends the loop.
  for (std::size_t at = 2;;
       at += 2 + (static_cast<std::uint8_t>(jpeg[at + 2]) << 8 | static_cast<std::uint8_t>(jpeg[at + 3]))) {
    if (std::ranges::find(markers, static_cast<std::uint8_t>(jpeg[at + 1])) != markers.end()) return at;
  }
}

std::string craftedStream(std::string jpeg, const Dng::JPEG& coding) {
  if (!coding.declaredSize.empty()) {
    // The height lies 5 bytes into the frame segment, after marker, length and precision, with the
    // width behind it. 0xC0 is the frame of baseline JPEG, 0xC3 that of lossless.
    const std::size_t frame = segmentAt(jpeg, {0xC0, 0xC3}) + 5;
    jpeg.replace(frame, 4, toBytes(coding.declaredSize.height, 2, true) + toBytes(coding.declaredSize.width, 2, true));
  }
  if (coding.scanBytesKept) {
    const std::size_t scan = segmentAt(jpeg, {0xDA});
    const std::size_t scanStart =
        scan + 2 + (static_cast<std::uint8_t>(jpeg[scan + 2]) << 8 | static_cast<std::uint8_t>(jpeg[scan + 3]));
    // Keeps everything up to the end of the scan's header and the wanted number of coded bytes,
    // then closes the stream with an end marker.
    jpeg = jpeg.substr(0, scanStart + *coding.scanBytesKept) + "\xFF\xD9";
  }
  return jpeg;
}

/// Lossy JPEG codes 8-bit RGB, lossless 16-bit samples.
std::string encodeJPEG(const cv::Mat& samples, int components, bool lossy) {
  if (!lossy) return encodeLosslessJPEG(samples, components);
  cv::Mat bgr;
  cv::cvtColor(samples, bgr, cv::COLOR_RGB2BGR);
  // 65535 / 257 is exactly 255, so full scale stays full scale.
  bgr.convertTo(bgr, CV_8U, 1.0 / 257);
  std::vector<std::uint8_t> jpeg;
  TONVELLA_EXPECT(cv::imencode(".jpg", bgr, jpeg));
  return {jpeg.begin(), jpeg.end()};
}

void setJPEG(TiffFile& tiff, const cv::Mat& samples, int components, const Dng::JPEG& coding) {
  const int channels = samples.channels(), bits = coding.lossy ? 8 : 16;
  const auto encode = [&](const cv::Mat& part) {
    return craftedStream(encodeJPEG(part, components, coding.lossy), coding);
  };
  if (coding.tile.empty()) {
    tiff.setStrip(samples.size(), channels, bits, encode(samples));
    return;
  }
  std::vector<std::string> tiles;
  for (int y = 0; y < samples.rows; y += coding.tile.height) {
    for (int x = 0; x < samples.cols; x += coding.tile.width) {
      // At the right and bottom only part of a tile lies in the picture: at a width of 100 and
      // tiles of 64, the second has 36 columns and gets 28 more, copies of its last one. Each
      // stream thus has the full tile size.
      const cv::Rect inside = cv::Rect(cv::Point(x, y), coding.tile) & cv::Rect({}, samples.size());
      cv::Mat tile;
      cv::copyMakeBorder(samples(inside), tile, 0, coding.tile.height - inside.height, 0,
                         coding.tile.width - inside.width, cv::BORDER_REPLICATE);
      tiles.push_back(encode(tile));
    }
  }
  tiff.setTiles(samples.size(), coding.tile, channels, bits, tiles, coding.tilesShareOneStream);
}

// Must run before any field of the main directory is set, since ending the preview's directory
// would take such fields along. The offset it returns then becomes the main directory's first
// field.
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
  // The mosaic is made of the whole picture before any cut into tiles, so the pattern runs on
  // across their edges.
  const cv::Mat samples = pattern.empty() ? dng.pixels : cv::Mat(mosaic(dng.pixels, pattern));

  tiff.setLong(newSubfileType, 0);
  tiff.setShorts(compression, {!dng.jpeg ? uncompressed : dng.jpeg->lossy ? lossyJPEG : jpegCompressed});
  tiff.setShorts(photometricInterpretation, {pattern.empty() ? linearRaw : colorFilterArray});
  tiff.setShorts(blackLevel, std::vector(samples.channels(), dng.blackLevel));
  tiff.setShorts(whiteLevel, std::vector(samples.channels(), dng.whiteLevel));
  if (dng.jpeg) {
    // A mosaic or monochrome picture can only be coded losslessly, three linear channels only
    // lossily.
    TONVELLA_EXPECT(dng.jpeg->lossy ? samples.channels() == 3 : samples.channels() == 1);
    setJPEG(tiff, samples, pattern.empty() ? 1 : 2, *dng.jpeg);
  } else {
    // The false size declared for the DNG applies to uncompressed data only; a JPEG has a setting
    // of its own.
    tiff.setStrip(dng.declaredSize.empty() ? samples.size() : dng.declaredSize, samples.channels(), 16,
                  sampleBytes(samples, dng.bigEndian));
  }
  if (pattern.empty()) return;
  tiff.setShorts(cfaRepeatPatternDim, {pattern.rows, pattern.cols});
  tiff.setBytes(cfaPattern, Type::byte, std::string(pattern.begin(), pattern.end()));
}

void addCalibrations(TiffFile& tiff, const Dng& dng) {
  TONVELLA_EXPECT(dng.calibrations.size() <= 2);
  // A monochrome picture gets neither matrices nor an analog balance.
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

// Opcode lists are big-endian in any DNG, even in a little-endian file, so this doesn't follow the
// file's order.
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

// Codes each sample as its difference from a predicted one: first the number of bits that the
// difference needs, its category, then those bits. The width must divide by `components`, because
// each JPEG pixel takes that many neighbours, and the frame declares the width so divided.
std::string encodeLosslessJPEG(const cv::Mat1w& samples, int components) {
  TONVELLA_EXPECT(samples.cols % components == 0);
  // Each difference's category has a code of 5 bits, in the order of the categories: 17 of the 32 codes.
  constexpr int codeLength = 5, categories = 17;
  std::string table(1, '\0');  // table 0, of the class that lossless coding uses
  // The table lists how many codes there are of each length from 1 to 16, then their categories.
  // JPEG hands out codes of one length in counting order, so category n simply has the code n,
  // which is why `put` can write the category itself.
  for (int length = 1; length <= 16; ++length) table += static_cast<char>(length == codeLength ? categories : 0);
  for (int category = 0; category < categories; ++category) table += static_cast<char>(category);

  std::string frame = std::string(1, 16) + toBytes(samples.rows, 2, true) +
                      toBytes(samples.cols / components, 2, true) + static_cast<char>(components);
  std::string scan(1, static_cast<char>(components));
  for (int c = 0; c < components; ++c) {
    frame += std::string{static_cast<char>(c + 1), 0x11, 0};
    scan += std::string{static_cast<char>(c + 1), 0};
  }
  scan += std::string{1, 0, 0};  // the predictor that takes the sample to the left

  BitWriter bits;
  for (int y = 0; y < samples.rows; ++y) {
    for (int x = 0; x < samples.cols; ++x) {
      const bool first = x < components;
      // Prediction takes the same component of the pixel to the left: with two components, x = 5
      // looks at x = 3. A row's first pixel looks at the row above, and the very first at 32768,
      // half of the 16-bit range.
      const int predicted = first ? (y == 0 ? 1 << 15 : samples(y - 1, x)) : samples(y, x - components);
      const int difference = samples(y, x) - predicted;
      // Neighbouring samples must differ by less than 32768, so categories stop at 15. A picture
      // that begins with a sample of 0 doesn't pass, its difference being -32768.
      TONVELLA_EXPECT(std::abs(difference) < 1 << 15);
      const int size = std::bit_width(static_cast<unsigned>(std::abs(difference)));
      bits.put(size, codeLength);
      // A negative difference is shifted so that its first bit is 0, which tells a decoder the
      // sign: 5 is written as 101, and -5 as -5 + 8 - 1 = 2, or 010. Category 0 needs no bits.
      if (size > 0) bits.put(difference >= 0 ? difference : difference + (1 << size) - 1, size);
    }
  }
  return "\xFF\xD8" + jpegSegment(0xC4, table) + jpegSegment(0xC3, frame) + jpegSegment(0xDA, scan) +
         std::move(bits).finish() + "\xFF\xD9";
}

void writeDng(const std::string& path, const Dng& dng) { replaceFile(pathFromUtf8(path), encodeDng(dng)); }

std::string withOrientationTag(std::string jpeg, int orientation) {
  if (orientation == 0) return jpeg;
  // The explicit length of 36 is needed because the text contains zeros; the segment's own length
  // field says 34, without the marker. The question mark holds the place of the orientation.
  std::string segment(
      "\xff\xe1\0\x22"
      "Exif\0\0MM\0\x2a\0\0\0\x08\0\1\x01\x12\0\3\0\0\0\1\0?\0\0\0\0\0\0",
      36);
  segment[segment.find('?')] = static_cast<char>(orientation);
  return jpeg.insert(2, segment);
}

std::string dngOpcode(std::uint32_t id, const std::vector<double>& parameters) {
  constexpr std::uint32_t version = 0x01030000, flags = 0;
  // The fourth word is the size of the parameters in bytes: seven of them make 56, and the whole
  // opcode 72.
  std::string bytes = opcodeWord(id) + opcodeWord(version) + opcodeWord(flags) + opcodeWord(8 * parameters.size());
  for (const double parameter : parameters) bytes += toBytes(std::bit_cast<std::uint64_t>(parameter), 8, true);
  return bytes;
}

std::string dngOpcodeList(const std::vector<std::string>& opcodes) {
  // An empty list still yields four bytes, a count of 0, so `encodeDng` writes the tag for it.
  std::string bytes = opcodeWord(opcodes.size());
  for (const std::string& opcode : opcodes) bytes += opcode;
  return bytes;
}

}  // namespace tonvella::test
