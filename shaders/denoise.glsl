// A bilateral filter: each pixel becomes the mean of those near it in both place and colour.
#include "common/fragment.glsl"

uniform float denoisingThreshold;  // sigma of the colour difference; 0 copies

const float SIGMA = 3.0;           // pixels
const float RADIUS = 7.0 * SIGMA;  // of the disc on whose rim each column of taps starts
const float MAX_REACH = 13.0;

vec3 texel(ivec2 at) {
  return texelFetch(sourceTexture, clamp(at, ivec2(0), textureSize(sourceTexture, 0) - 1), 0).rgb;
}

// Only neighbours within a few thresholds of the centre have any weight, so the taps beyond a distance r move the
// result by about threshold × exp(−r² / 2σ²). They are left out where that is under a quarter of a half-float step.
float reachSquared(vec3 centre) {
  float quarterSteps = 4096.0 * denoisingThreshold / max(smallest(abs(centre)), 1e-12);
  return min(2.0 * SIGMA * SIGMA * log(max(quarterSteps, 1.0)), MAX_REACH * MAX_REACH);
}

// The weighted sum of one column's differences from the centre, and in alpha the sum of the weights. Differences keep
// their precision where the colours themselves would lose it.
vec4 sumColumn(ivec2 pixel, vec3 centre, int dx, float reach2) {
  float dx2 = float(dx * dx);
  float rim = sqrt(RADIUS * RADIUS - dx2);
  float reach = sqrt(max(reach2 - dx2, 0.0));
  float distanceFalloff = 0.5 / (SIGMA * SIGMA);
  float colorFalloff = 0.5 / max(denoisingThreshold * denoisingThreshold, 1e-24);

  // The taps lie between rows, all at the same fraction, so each shares a texel with the one before.
  float dy = ceil(rim - reach) - rim;
  float fraction = fract(dy);
  ivec2 at = pixel + ivec2(dx, floor(dy));
  vec3 above = texel(at) - centre;
  vec4 sum = vec4(0.0);
  for (; dy <= reach; dy += 1.0) {
    ++at.y;
    vec3 below = texel(at) - centre;
    vec3 difference = mix(above, below, fraction);
    sum += exp(-(dx2 + dy * dy) * distanceFalloff - dot(difference, difference) * colorFalloff) * vec4(difference, 1.0);
    above = below;
  }
  return sum;
}

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  vec3 centre = texel(pixel);
  float reach2 = reachSquared(centre);
  int reach = int(sqrt(reach2));

  vec4 sum = vec4(0.0, 0.0, 0.0, FLT_MIN);
  for (int dx = -reach; dx <= reach && reach > 0; ++dx) sum += sumColumn(pixel, centre, dx, reach2);
  fragColor = vec4(centre + sum.rgb / sum.a, 1.0);
}
