// The frame of every main program: geometry and decoding before its develop(), encoding after it.
#include "common/fragment.glsl"
#include "common/color.glsl"

uniform bool sourceTexture_bgrOrder;
uniform bool sourceTexture_hasSRGBGammaCurve;
uniform mat3 positionToTexturePosition;
uniform vec4 backgroundColor;
uniform int outputColorSpace;

// From the source's linear red, green and blue to linear sRGB.
vec3 develop(vec3 source);

void main() {
  vec3 projected = positionToTexturePosition * vec3(position, 1.0);
  vec2 at = projected.xy / projected.z;
  if (!(at.x >= 0.0 && at.x <= 1.0 && at.y >= 0.0 && at.y <= 1.0)) {
    fragColor = backgroundColor;
    return;
  }

  vec3 source = textureLod(sourceTexture, at, 0.0).rgb;
  if (sourceTexture_bgrOrder) source = source.bgr;
  if (sourceTexture_hasSRGBGammaCurve) source = srgbToLinear(source);

  vec3 color = develop(source);
  if (outputColorSpace == COLORSPACE_sRGB || outputColorSpace == COLORSPACE_DisplayP3) color = linearToSRGB(color);
  fragColor = vec4(color, 1.0);
}
