#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tonvella/core/image.h"
#include "tonvella/core/lut3d.h"
#include "tonvella/render/gl_resources.h"
#include "tonvella/render/renderer_shader.h"
#include "tonvella/render/transforms.h"

namespace tonvella {

enum class PrePassMode { none = 0, denoiseAndSharpen = 1 };

/// Draws one picture at a time: the source goes through the pre-passes, then through a process's program.
///
/// A process may repeat its whole set-up for every draw, since what is unchanged is not sent again. The renderer is
/// confined to the render thread, so it has no lock. Every GL failure throws, and the renderer stays usable.
class GLRenderer {
 public:
  static constexpr double backgroundGrey = 0.2;
  static constexpr const char* sourceSamplerName = "sourceTexture";

  /// Chooses the main program. After a change no uniform or table counts as set, and denoising and sharpening are 0.
  void useShader(const std::string& name);

  void setUniform(const std::string& name, const UniformValue& value);
  /// Also sets name + "_exists", "_minimums" and "_maximums". An empty table tells the program to do without.
  void setLUT(const std::string& name, const LUT3D& lut);
  /// A small table of two or three dimensions; it is compared with the last one by its contents.
  void setTexture(const std::string& name, const cv::Mat& mat);

  /// Uploads the source picture. The renderer holds the texture until it gets another source.
  std::shared_ptr<Texture> setInputTexture(const cv::Mat& mat);
  void setSourceTexture(std::shared_ptr<Texture> texture, cv::Size size);
  /// Sets prefix + "_hasSRGBGammaCurve" and "_bgrOrder".
  void setSourceFormat(const std::string& prefix, const ImageFormat& format);

  /// The difference between samples, as stored, up to which they count as noise; 0 is off.
  void setDenoisingThreshold(double threshold) { changePrePass(denoisingThreshold, threshold); }
  double getDenoisingThreshold() const { return denoisingThreshold; }
  void setSharpeningAmount(double amount) { changePrePass(sharpeningAmount, amount); }
  void setPrePassMode(PrePassMode mode) { changePrePass(prePassMode, mode); }

  /// Makes the output an empty picture of that size.
  void prepareFramebuffer(cv::Size size);

  /// Fills a convex polygon of output pixels. The transform takes those to positions in the source, 0 to 1 across it;
  /// beyond that lies the background, grey or transparent. Draws that share a mesh key share a vertex buffer.
  void render(const std::vector<cv::Point2d>& polygon, const Transform& outputToTexture, int meshKey,
              ColorSpace outputColorSpace, bool greyBackground);

  /// The output as RGBA half floats, row 0 at the top.
  Image readFramebuffer() const;

  /// Prepares the output, fills all of it and reads it.
  Image renderToImage(cv::Size sourceSize, cv::Size outputSize, const Transform& sourceToOutput,
                      ColorSpace outputColorSpace);

  /// Whether there is no GPU behind it.
  bool isSoftware() const;
  cv::Size maxRenderbufferSize() const;
  cv::Size maxTextureSize() const;

 private:
  static constexpr int sourceUnit = 0;

  /// A table of the current program, and what it was last uploaded from.
  struct NamedTexture {
    int unit = 0;
    std::optional<Texture> texture;
    cv::Mat contents;
    std::uint64_t lutRevision = 0;
  };

  template <class Setting>
  void changePrePass(Setting& setting, Setting value) {
    if (std::exchange(setting, value) != value) prePassDirty = true;
  }

  RendererShader& program(const std::string& name);
  NamedTexture& namedTexture(const std::string& name);
  static void upload(NamedTexture& entry, const cv::Mat& mat);
  const Texture& filteredSource();
  const Texture& runPrePass(std::optional<RenderTarget>& target, const Texture& input, RendererShader& pass);

  std::unordered_map<std::string, RendererShader> programs;  ///< compiled once for the life of the context
  RendererShader* shader = nullptr;
  std::unordered_map<std::string, UniformValue> uniforms;
  std::unordered_map<std::string, NamedTexture> textures;

  std::shared_ptr<Texture> sourceTexture;
  cv::Size sourceSize;

  PrePassMode prePassMode = PrePassMode::denoiseAndSharpen;
  double denoisingThreshold = 0;
  double sharpeningAmount = 0;
  bool prePassDirty = true;
  std::optional<RenderTarget> denoised;
  std::optional<RenderTarget> sharpened;
  const Texture* prePassResult = nullptr;  ///< the source or one of those two; valid unless `prePassDirty`
  std::optional<Mesh> quadMesh;

  std::optional<RenderTarget> outputFramebuffer;
  std::unordered_map<int, Mesh> meshes;
};

}  // namespace tonvella
