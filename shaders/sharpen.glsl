// An unsharp mask over 5 × 5 pixels.
#include "common/fragment.glsl"

uniform float sharpeningAmount;

// A Gaussian of sigma 7 at distances 0, 1 and 2. The two taps on each side fold into one linearly filtered tap.
const vec3 KERNEL = exp(-0.5 * vec3(0.0, 1.0, 4.0) / 49.0);
const float SIDE = KERNEL.y + KERNEL.z;
const vec3 WEIGHTS = vec3(SIDE, KERNEL.x, SIDE) / (KERNEL.x + 2.0 * SIDE);
const float SIDE_OFFSET = 1.0 + KERNEL.z / SIDE;

void main() {
  vec2 size = vec2(textureSize(sourceTexture, 0));
  vec3 centre = texelFetch(sourceTexture, ivec2(gl_FragCoord.xy), 0).rgb;

  // Summing differences leaves a flat area exactly as it is.
  vec3 detail = vec3(0.0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      if (x == 1 && y == 1) continue;
      vec2 tap = gl_FragCoord.xy + vec2(x - 1, y - 1) * SIDE_OFFSET;
      detail += WEIGHTS[x] * WEIGHTS[y] * (centre - textureLod(sourceTexture, tap / size, 0.0).rgb);
    }
  }
  fragColor = vec4(clamp(centre + sharpeningAmount * detail, -HALF_MAX, HALF_MAX), 1.0);
}
