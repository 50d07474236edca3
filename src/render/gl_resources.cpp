/*
 * Turns OpenCV matrices into GL textures, makes half-float targets to draw into and read from, and
 * draws triangle meshes. Both uploads first build Samples, which converts the pixels and sets how
 * GL unpacks them, and then fill storage of a fixed size. Everything here needs a current GL
 * context and leaves its bindings and active unit changed, so callers bind what they need before
 * drawing. GL errors come out as exceptions.
 */
#include "tonvella/render/gl_resources.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

#include <GLES3/gl3.h>

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {
namespace {

// A half float has one sign bit, five exponent bits and ten fraction bits. An exponent of all ones
// marks an infinity, or NaN if the fraction isn't zero.
constexpr std::uint16_t halfExponentBits = 0x7C00;
constexpr std::uint16_t halfFractionBits = 0x03FF;

bool isFiniteHalf(std::uint16_t bits) { return (bits & halfExponentBits) != halfExponentBits; }

std::span<std::uint16_t> halfBits(cv::Mat& continuous) {
  return {continuous.ptr<std::uint16_t>(), continuous.total() * continuous.channels()};
}

cv::Mat withFiniteSamples(cv::Mat halves) {
  if (std::ranges::all_of(halfBits(halves), isFiniteHalf)) return halves;
  // The matrix may still share its pixels with the caller's, so the mending is done on a copy. NaN
  // becomes 0, and infinity, 0x7C00, becomes 0x7BFF, which is 65504.
  cv::Mat mended = halves.clone();
  for (std::uint16_t& bits : halfBits(mended)) {
    // Just below the pattern of either infinity lies the largest finite value of its sign.
    if (!isFiniteHalf(bits)) bits = (bits & halfFractionBits) != 0 ? 0 : bits - 1;
  }
  return mended;
}

Texture makeTexture(GLenum target, GLint filter, bool isHalfFloat, int unit) {
  Texture texture{GLObject::texture(), target, isHalfFloat};
  // glTexParameteri acts on the bound texture. The callers also rely on this binding when they
  // allocate storage.
  texture.bind(unit);
  for (const GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) {
    glTexParameteri(target, axis, GL_CLAMP_TO_EDGE);
  }
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
  return texture;
}

/// A matrix's samples as GL is to read them: unpadded, and of a type that it knows.
struct Samples {
  explicit Samples(const cv::Mat& source) : mat(textureSamples(source)), format(texturePixelFormat(mat)) {
    // The last dimension is the row's width. Three RGB pixels of 8 bits fill 9 bytes, where an
    // alignment of 4 would make GL step 12 and skew the picture. The setting belongs to the
    // context, so each upload sets it afresh.
    glPixelStorei(GL_UNPACK_ALIGNMENT, mat.size[mat.dims - 1] * mat.channels() % 4 == 0 ? 4 : 1);
  }

  bool isHalfFloat() const { return format.type == GL_HALF_FLOAT; }

  // Declared before `format`, and so initialised first: the format is read from the converted
  // matrix.
  cv::Mat mat;
  PixelFormat format;
};

}  // namespace

void Texture::bind(int unit) const {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(target, object.id());
}

// Only 32-bit floats are converted, as GL ES 3 doesn't promise linear filtering for them. Other
// depths come back sharing the caller's pixels.
cv::Mat textureCompatibleMat(const cv::Mat& mat) {
  if (mat.depth() != CV_32F) {
    printLine("textureCompatibleMat: returning original mat with depth ", mat.depth());
    return mat;
  }
  cv::Mat halves;
  mat.convertTo(halves, CV_16F);
  return halves;
}

PixelFormat texturePixelFormat(cv::Mat& mat) {
  // This replaces the caller's matrix, so the format returned describes the new samples and not
  // those passed in.
  if (mat.depth() == CV_16U) mat = convertDepth(mat, CV_16F);
  switch (mat.type()) {
    case CV_8UC1: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case CV_8UC3: return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case CV_8UC4: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case CV_16FC1: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case CV_16FC3: return {GL_RGB16F, GL_RGB, GL_HALF_FLOAT};
    case CV_16FC4: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    default: throw std::domain_error("Unsupported cv::Mat type can't be made into texture.");
  }
}

cv::Mat textureSamples(const cv::Mat& mat) {
  cv::Mat samples = textureCompatibleMat(mat);
  // Called for its conversion of 16-bit integers and its refusal of unsupported types; the format
  // itself is dropped.
  texturePixelFormat(samples);
  if (!samples.isContinuous()) samples = samples.clone();
  // Runs after the clone, as the check needs continuous samples. A float of 70000 overflows to
  // infinity when halved in width and ends up as 65504.
  return fullScale(mat.depth()) == 1 ? withFiniteSamples(samples) : samples;
}

Texture uploadTexture2D(const cv::Mat& mat, int unit, Texture spare) {
  TONVELLA_EXPECT(mat.dims == 2 && !mat.empty());
  const Samples samples(mat);
  Texture texture = std::move(spare);
  // Storage from glTexStorage2D can change neither size nor format, so a spare is reused only if
  // both match.
  if (texture.size != mat.size() || texture.internalFormat != samples.format.internalFormat) {
    texture = makeTexture(GL_TEXTURE_2D, GL_LINEAR, samples.isHalfFloat(), unit);
    texture.size = mat.size();
    texture.internalFormat = samples.format.internalFormat;
    glTexStorage2D(GL_TEXTURE_2D, 1, texture.internalFormat, mat.cols, mat.rows);
  }
  texture.bind(unit);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mat.cols, mat.rows, samples.format.format, samples.format.type,
                  samples.mat.data);
  throwIfGLFailed("uploading a texture");
  return texture;
}

Texture uploadTexture3D(const cv::Mat& table, int unit) {
  TONVELLA_EXPECT(table.dims == 3);
  const Samples samples(table);
  // OpenCV's last index varies fastest, as x does in GL, so the sizes are taken in reverse.
  const int width = table.size[2];
  const int height = table.size[1];
  const int depth = table.size[0];
  // GL_NEAREST gives single table entries, so any blending between them is up to the shader.
  Texture texture = makeTexture(GL_TEXTURE_3D, GL_NEAREST, samples.isHalfFloat(), unit);
  glTexStorage3D(GL_TEXTURE_3D, 1, samples.format.internalFormat, width, height, depth);
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, width, height, depth, samples.format.format, samples.format.type,
                  samples.mat.data);
  throwIfGLFailed("uploading a lookup table");
  return texture;
}

RenderTarget::RenderTarget(cv::Size size, int unit)
    : size(size), texture(makeTexture(GL_TEXTURE_2D, GL_LINEAR, true, unit)) {
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, size.width, size.height);
  glGetError();  // whatever went wrong there shows in the framebuffer's status
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.id());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.object.id(), 0);
  // Fails if the size is beyond the driver's limits, or if it can't draw into half-float textures,
  // which core GL ES 3.0 leaves to an extension.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  printLine("Framebuffer status: ", status);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    throw std::runtime_error("Assertion failed: status == Magnum::GL::Framebuffer::Status::Complete");
  }
}

void RenderTarget::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.id());
  // The viewport belongs to the context and not to the framebuffer, and targets differ in size.
  glViewport(0, 0, size.width, size.height);
}

cv::Mat RenderTarget::read() const {
  // A new matrix has no gaps between rows, and at 8 bytes a pixel GL's default packing adds none.
  cv::Mat pixels(size, CV_16FC4);
  bind();
  glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_HALF_FLOAT, pixels.data);
  throwIfGLFailed("reading the framebuffer");
  return pixels;
}

void Mesh::setTriangles(const std::vector<cv::Point2f>& corners) {
  glBindVertexArray(vertexArray.id());
  glBindBuffer(GL_ARRAY_BUFFER, buffer.id());
  glBufferData(GL_ARRAY_BUFFER, std::span(corners).size_bytes(), corners.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // The vertex array remembers this layout and the buffer bound now, so draw need bind only the
  // vertex array.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  vertexCount = static_cast<int>(corners.size());
}

void Mesh::draw() const {
  glBindVertexArray(vertexArray.id());
  glDrawArrays(GL_TRIANGLES, 0, vertexCount);
  throwIfGLFailed("drawing");
}

}  // namespace tonvella
