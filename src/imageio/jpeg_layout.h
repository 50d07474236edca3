#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace tonvella {

/// What a JPEG's markers say of its picture (ITU-T T.81, annex B), read before libjpeg is given any of it.
struct JPEGLayout {
  /// How many samples a component has across and down for each of the least sampled one's, 1 to 4.
  struct Sampling {
    int horizontal = 1;
    int vertical = 1;
  };

  cv::Size2l frame;
  std::vector<Sampling> components;
  /// Each component's number, as the frame gives it, which the scans name it by.
  std::vector<int> numbers;
  /// How many scans code each component, as libjpeg matches a scan's components to the frame's.
  std::vector<int> scans;
  bool arithmetic = false;
  bool progressive = false;
  /// How many components the first scan codes. libjpeg decodes a picture whose first scan leaves some out, as it
  /// does a progressive one, only once it has read every scan.
  int firstScanComponents = 0;
  /// The entropy-coded bytes of all its scans, stuffed bytes once: all that stands for its pixels.
  std::uint64_t scanBytes = 0;
  /// Whether the markers lead on to the end of the picture.
  bool ended = false;
  /// Whether a progressive scan codes again a bit of a coefficient that an earlier one coded, or skips one. Each bit
  /// is coded once: a coefficient's first scan from its lowest bit up, and each later one the next bit down. libjpeg
  /// decodes such a scan all the same, over the whole picture, and warns that the progression is inconsistent: what
  /// it makes of the file is the noise of a damaged one.
  bool codesBitsAgain = false;

  /// The most pixels for each byte of scans that its coder can make. Huffman coding spends at least one bit on each
  /// 8 × 8 block of each component, on the difference of its DC coefficient, which every complete picture codes. The
  /// arithmetic coder may spend far less.
  double pixelsPerByte() const;
  /// Each component's coefficients, at two bytes each, over whole rows and columns of its blocks.
  std::uint64_t blockBytes() const;
  /// What libjpeg keeps of a picture that comes in several scans until it has read them all: its `blockBytes`. None
  /// for a picture in one scan.
  std::uint64_t coefficientBytes() const;
  /// The coefficients' bytes that libjpeg passes over, one pass over a component's for each scan that codes it.
  std::uint64_t passedBytes() const;

 private:
  std::uint64_t blockBytes(std::size_t component) const;
};

/// Reads the markers of a JPEG stream up to the end of its picture, or of its bytes.
JPEGLayout layoutOfJPEG(std::string_view jpeg);

/// Throws, as for a damaged file, if its progression is inconsistent, or if the coefficients that libjpeg would keep
/// for a picture in several scans come to more than a photograph's and to more than its scans' bytes justify (see
/// `photographSamples`). `what` names the stream in the message.
void checkCoefficients(const JPEGLayout& layout, const std::string& what);
/// Throws likewise if libjpeg's passes over `passedBytes` of coefficients, of streams whose `blockBytes` they are,
/// come to more than a photograph's and more than a photograph's passes over each.
void checkPasses(std::uint64_t passedBytes, std::uint64_t blockBytes, const std::string& what);
/// Both, for a stream alone.
void checkScans(const JPEGLayout& layout, const std::string& what);

}  // namespace tonvella
