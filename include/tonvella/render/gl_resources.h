#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "tonvella/render/gl_object.h"

namespace tonvella {

struct Texture {
  GLObject object;
  unsigned target = 0;
  bool isHalfFloat = false;
  cv::Size size{};              ///< of one that was uploaded in two dimensions
  unsigned internalFormat = 0;  ///< likewise

  void bind(int unit) const;
};

/// How GL is to read a matrix's samples, and how it stores them.
struct PixelFormat {
  unsigned internalFormat;
  unsigned format;
  unsigned type;
};

/// Floats become half floats; other depths are returned as they are.
cv::Mat textureCompatibleMat(const cv::Mat& mat);

/// Converts 16-bit integers to half floats, full scale to 1. Throws `std::domain_error` unless the result has one,
/// three or four channels of 8 bits or of half floats.
PixelFormat texturePixelFormat(cv::Mat& mat);

/// The samples as a texture holds them, unpadded. NaN becomes 0 and infinity the largest half float, so that no program
/// has to guard against them and no filter spreads them. Throws as `texturePixelFormat` does.
cv::Mat textureSamples(const cv::Mat& mat);

/// A linearly filtered texture of those, bound to the unit. It is the spare one if that has the right size and format.
Texture uploadTexture2D(const cv::Mat& mat, int unit, Texture spare = {});
/// An unfiltered texture of a lookup table's nodes, bound to the unit.
Texture uploadTexture3D(const cv::Mat& table, int unit);

/// An RGBA half-float picture to draw into, which can then be sampled or read back.
class RenderTarget {
 public:
  /// Uses the unit to set its texture up. Throws `std::runtime_error` if GL can't draw into that size.
  RenderTarget(cv::Size size, int unit);

  void bind() const;
  /// Row 0 is the one at clip-space y = −1.
  cv::Mat read() const;

  const cv::Size size;
  const Texture texture;

 private:
  GLObject framebuffer = GLObject::framebuffer();
};

/// Triangles in clip space.
class Mesh {
 public:
  void setTriangles(const std::vector<cv::Point2f>& corners);
  void draw() const;

 private:
  GLObject vertexArray = GLObject::vertexArray();
  GLObject buffer = GLObject::buffer();
  int vertexCount = 0;
};

}  // namespace tonvella
