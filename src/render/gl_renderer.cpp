/*
 * Draws polygons filled from a source texture into an offscreen framebuffer and reads the pixels
 * back. A shader is chosen first with useShader, because uniforms and named textures are cached
 * for the current shader alone and dropped when it changes. Then come the source, its tables and
 * prepareFramebuffer, after which render may run several times before readFramebuffer. The source
 * passes through optional denoising and sharpening, whose result is kept until prePassDirty is set
 * again.
 */
#include "tonvella/render/gl_renderer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <GLES3/gl3.h>
#include <opencv2/imgproc.hpp>

namespace tonvella {
namespace {

constexpr int wholeFrameMeshKey = 2049;

/// Clip-space y = −1 is the top of the picture. GL calls that row the bottom and stores it first, so uploaded, drawn
/// and read-back pictures all have row 0 at the top, and nothing is ever flipped.
Transform clipToPixels(cv::Size size) {
  // The right-hand factor acts first. For a 200 by 100 picture, clip (−1, −1) moves to (0, 0) and
  // stays there, while (1, 1) moves to (2, 2) and scales to (200, 100).
  return scaleTransform(size.width / 2.0, size.height / 2.0) * translationTransform({1, 1});
}

/// The polygon as a fan of triangles round its centroid.
std::vector<cv::Point2f> clipSpaceTriangles(const std::vector<cv::Point2d>& polygon, cv::Size size) {
  const auto toClip = [&](const cv::Point2d& p) {
    return cv::Point2f(2 * p.x / size.width - 1, 2 * p.y / size.height - 1);
  };
  const cv::Moments moments = cv::moments(std::vector<cv::Point2f>(polygon.begin(), polygon.end()));
  // m00 is the polygon's area, so the polygon has to enclose some.
  const cv::Point2d centroid(moments.m10 / moments.m00, moments.m01 / moments.m00);
  std::vector<cv::Point2f> corners;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    // The remainder joins the last corner to the first. A rectangle gives four triangles, hence 12
    // corners.
    corners.insert(corners.end(), {toClip(polygon[i]), toClip(polygon[(i + 1) % polygon.size()]), toClip(centroid)});
  }
  return corners;
}

// An empty `a` stands for nothing uploaded yet and so never matches. The byte comparison runs over
// one block, which is why both matrices must be continuous.
bool haveSameContents(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && a.type() == b.type() && a.size == b.size && a.isContinuous() && b.isContinuous() &&
         std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

cv::Size squareLimit(GLenum limit) {
  GLint side = 0;
  glGetIntegerv(limit, &side);
  return {side, side};
}

}  // namespace

// The shader is built only when the name is new, so each one is compiled once and then shared by
// drawing and the pre-passes.
RendererShader& GLRenderer::program(const std::string& name) { return programs.try_emplace(name, name).first->second; }

void GLRenderer::useShader(const std::string& name) {
  if (shader && shader->name == name) return;
  printLine("Creating new shader");
  shader = &program(name);
  // A value cached for the previous shader would make setUniform skip the same value for this one,
  // so both caches start empty.
  uniforms.clear();
  textures.clear();
  setUniform(sourceSamplerName, sourceUnit);
  setDenoisingThreshold(0);
  setSharpeningAmount(0);
}

void GLRenderer::setUniform(const std::string& name, const UniformValue& value) {
  TONVELLA_EXPECT(shader);
  const auto [entry, isNew] = uniforms.try_emplace(name, value);
  // An unchanged value costs no GL call; a new entry is sent even though it already equals the
  // value just stored.
  if (!isNew && entry->second == value) return;
  entry->second = value;
  shader->setUniform(name, value);
}

GLRenderer::NamedTexture& GLRenderer::namedTexture(const std::string& name) {
  // Even a table that is absent needs its own unit: GL refuses to draw when samplers of two kinds share one.
  const auto [entry, isNew] = textures.try_emplace(name);
  // The new entry is already counted, so the first named texture gets sourceUnit + 1, the second
  // sourceUnit + 2, and none takes the source's own unit.
  if (isNew) entry->second.unit = sourceUnit + static_cast<int>(textures.size());
  setUniform(name, entry->second.unit);
  return entry->second;
}

void GLRenderer::upload(NamedTexture& entry, const cv::Mat& mat) {
  // Only the unit survives. If the upload throws, the entry holds no contents or revision that
  // could pass for current, and the next call tries again.
  entry = {entry.unit, {}, {}, 0};
  if (!mat.empty()) entry.texture = mat.dims == 3 ? uploadTexture3D(mat, entry.unit) : uploadTexture2D(mat, entry.unit);
}

void GLRenderer::setTexture(const std::string& name, const cv::Mat& mat) {
  if (name == sourceSamplerName && mat.dims != 3) {
    setInputTexture(mat);
    return;
  }
  NamedTexture& entry = namedTexture(name);
  if (haveSameContents(entry.contents, mat)) return;
  upload(entry, mat);
  // A plain cv::Mat copy would share its pixels with the caller, and later changes to them would
  // go unnoticed by the comparison above.
  entry.contents = mat.clone();
}

void GLRenderer::setLUT(const std::string& name, const LUT3D& lut) {
  // Revision 0 means that there is no table. Its sampler still gets a unit, and the `_exists`
  // uniform tells the shader so.
  const bool exists = lut.revision() != 0;
  NamedTexture& entry = namedTexture(name);
  if (exists && entry.lutRevision != lut.revision()) {
    upload(entry, lut.table);
    entry.lutRevision = lut.revision();
  }
  setUniform(name + "_exists", int{exists});
  setUniform(name + "_minimums", lut.minimums);
  setUniform(name + "_maximums", lut.maximums);
}

std::shared_ptr<Texture> GLRenderer::setInputTexture(const cv::Mat& mat) {
  // Fresh memory costs more than the upload, and tiles come in one size.
  Texture spare = sourceTexture.use_count() == 1 ? std::move(*sourceTexture) : Texture();
  // If the upload throws, the source stays null and render refuses to run, instead of drawing from
  // a texture that has been moved away.
  setSourceTexture(nullptr, {});
  setSourceTexture(std::make_shared<Texture>(uploadTexture2D(mat, sourceUnit, std::move(spare))), mat.size());
  printLine("Set input texture of size ", mat.size());
  return sourceTexture;
}

void GLRenderer::setSourceTexture(std::shared_ptr<Texture> texture, cv::Size size) {
  sourceTexture = std::move(texture);
  sourceSize = size;
  prePassDirty = true;
}

void GLRenderer::setSourceFormat(const std::string& prefix, const ImageFormat& format) {
  const bool encoded = format.colorSpace == ColorSpace::sRGB || format.colorSpace == ColorSpace::DisplayP3;
  setUniform(prefix + "_hasSRGBGammaCurve", int{encoded});
  setUniform(prefix + "_bgrOrder", int{format.pixelOrder == PixelOrder::bgr});
}

void GLRenderer::prepareFramebuffer(cv::Size size) {
  // Nothing but this method clears the output, so successive render calls add to the same picture.
  if (!outputFramebuffer || outputFramebuffer->size != size) outputFramebuffer.emplace(size, sourceUnit);
  outputFramebuffer->bind();
  glClear(GL_COLOR_BUFFER_BIT);
}

// The input must not be the target's own texture, since GL can't reliably read and write one
// texture in the same draw. Denoising and sharpening therefore have a target each. The returned
// reference lasts until the target is made anew for another size.
const Texture& GLRenderer::runPrePass(std::optional<RenderTarget>& target, const Texture& input, RendererShader& pass) {
  if (!target || target->size != sourceSize) target.emplace(sourceSize, sourceUnit);
  if (!quadMesh) quadMesh.emplace().setTriangles({{-1, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}});
  target->bind();
  input.bind(sourceUnit);
  pass.use();
  quadMesh->draw();
  return target->texture;
}

const Texture& GLRenderer::filteredSource() {
  if (prePassMode != PrePassMode::denoiseAndSharpen) return *sourceTexture;
  if (!prePassDirty) return *prePassResult;

  // A pass at 0 is a plain copy and is left out, except for an 8-bit source: GL may filter that with 8-bit weights.
  prePassResult = sourceTexture.get();
  if (denoisingThreshold > 0 || !sourceTexture->isHalfFloat) {
    RendererShader& denoiseShader = program("denoise");
    // Set on the shader directly, because the uniform cache belongs to the shader chosen by
    // useShader.
    denoiseShader.setUniform("denoisingThreshold", denoisingThreshold);
    prePassResult = &runPrePass(denoised, *prePassResult, denoiseShader);
  }
  if (sharpeningAmount != 0) {
    RendererShader& sharpenShader = program("sharpen");
    sharpenShader.setUniform("sharpeningAmount", sharpeningAmount);
    prePassResult = &runPrePass(sharpened, *prePassResult, sharpenShader);
  }
  // Cleared last, so that a pass that throws is run again next time.
  prePassDirty = false;
  return *prePassResult;
}

void GLRenderer::render(const std::vector<cv::Point2d>& polygon, const Transform& outputToTexture, int meshKey,
                        ColorSpace outputColorSpace, bool greyBackground) {
  TONVELLA_EXPECT(shader);
  TONVELLA_EXPECT(sourceTexture);
  TONVELLA_EXPECT(outputFramebuffer);
  // The pre-pass binds its own framebuffer and program, so it has to come before the output's are
  // bound below.
  filteredSource().bind(sourceUnit);

  // Read from the right: clip space to output pixels, then output pixels to texture coordinates.
  const Transform clipToTexture = outputToTexture * clipToPixels(outputFramebuffer->size);
  setUniform("positionToTexturePosition", std::to_array(clipToTexture.val));
  setUniform("backgroundColor",
             greyBackground ? Vector4{backgroundGrey, backgroundGrey, backgroundGrey, 1} : Vector4{});
  setUniform("outputColorSpace", static_cast<int>(outputColorSpace));

  Mesh& mesh = meshes[meshKey];
  mesh.setTriangles(clipSpaceTriangles(polygon, outputFramebuffer->size));
  outputFramebuffer->bind();
  // Needed even after the uniforms above: if all were cached, none of them made this program
  // current.
  shader->use();
  mesh.draw();
}

Image GLRenderer::readFramebuffer() const {
  TONVELLA_EXPECT(outputFramebuffer);
  return {outputFramebuffer->read(), ImageFormat(PixelOrder::rgb)};
}

Image GLRenderer::renderToImage(cv::Size sourceSize, cv::Size outputSize, const Transform& sourceToOutput,
                                ColorSpace outputColorSpace) {
  printLine("Hello from renderToImage");
  prepareFramebuffer(outputSize);
  // Texture coordinates run from 0 to 1. With a 400 by 200 source halved, (1, 1) becomes (400,
  // 200) and then (200, 100); the inverse takes output pixel (100, 50) back to (0.5, 0.5).
  const Transform textureToOutput = sourceToOutput * scaleTransform(sourceSize.width, sourceSize.height);
  render(cornersOf({{}, cv::Size2d(outputSize)}), invertTransform(textureToOutput), wholeFrameMeshKey, outputColorSpace,
         true);
  return readFramebuffer();
}

bool GLRenderer::isSoftware() const {
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // GL returns null on failure, for instance with no current context; that counts as not being
  // software.
  const std::string_view name = text ? text : "";
  return std::ranges::any_of(std::array{"llvmpipe", "softpipe", "SwiftShader", "Basic Render Driver"},
                             [&](const char* known) { return name.find(known) != std::string_view::npos; });
}

cv::Size GLRenderer::maxRenderbufferSize() const { return squareLimit(GL_MAX_RENDERBUFFER_SIZE); }

cv::Size GLRenderer::maxTextureSize() const { return squareLimit(GL_MAX_TEXTURE_SIZE); }

}  // namespace tonvella
