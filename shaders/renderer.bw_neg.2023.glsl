// A black-and-white negative printed on graded paper.
#include "common/renderer.glsl"
#include "common/print.glsl"

uniform float scanningFlareCorrection;
uniform float logExposure;
uniform float highlightStart;
uniform float highlightRecovery;
uniform float shadowStart;
uniform float shadowRecovery;

uniform sampler2D logExposureToDensityCurves;  // a column for each grade; densities in stops
uniform float logExposureToDensityMin;
uniform float logExposureToDensityMax;
uniform float contrast;  // the column, and between two columns their blend
uniform float B;         // scales the light that the print reflects

float paperDensity(vec2 range, float exposure) {
  ivec2 size = textureSize(logExposureToDensityCurves, 0);
  vec2 at = vec2(betweenTexelCentres(contrast / float(size.x - 1), size.x),
                 betweenTexelCentres(fractionOf(range, exposure), size.y));
  return textureLod(logExposureToDensityCurves, at, 0.0).r;
}

vec3 develop(vec3 source) {
  vec2 range = vec2(logExposureToDensityMin, logExposureToDensityMax);
  float transmission = max(mean(source) - scanningFlareCorrection, MIN_TRANSMISSION);
  float exposure = clamp(log2(transmission) + logExposure, range.x, range.y);
  exposure += compressInputShadows(highlightStart, range, exposure, highlightRecovery) +
              compressInputHighlights(shadowStart, range, exposure, shadowRecovery);
  return vec3(clamp(exp2(-paperDensity(range, exposure)) * B, 0.0, 1.0));
}
