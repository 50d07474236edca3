/*
 * Finds data built into the program by group and name; the first match wins, an unknown pair
 * throws, and the view returned points to static storage, so it stays valid.
 */
#include <stdexcept>

#include "tonvella/render/renderer_shader.h"

namespace tonvella {
namespace {

struct Resource {
  std::string_view group;
  std::string_view name;
  std::string_view contents;
};

constexpr Resource resources[] = {
#include "shaders.inc"
    {"models", "face_detection_yunet.onnx", ""},
};

}  // namespace

std::string_view getResource(std::string_view group, std::string_view name) {
  for (const Resource& resource : resources) {
    if (resource.group == group && resource.name == name) return resource.contents;
  }
  throw std::out_of_range("No such resource: " + std::string(name));
}

}  // namespace tonvella
