// Two matrices and two lookup tables: the program of the digital, RA-4 and variable-contrast processes.
#include "common/renderer.glsl"

uniform mat3 inputColorSpaceToWorkingColorSpaceMatrix;

uniform sampler3D inputLUT;
uniform bool inputLUT_exists;
uniform vec3 inputLUT_minimums;
uniform vec3 inputLUT_maximums;
uniform int inputLUT_inputColorSpace;

uniform mat3 colorBalanceMultiplierMatrix;

uniform sampler3D workingColorSpaceToXYZLUT;
uniform bool workingColorSpaceToXYZLUT_exists;
uniform vec3 workingColorSpaceToXYZLUT_minimums;
uniform vec3 workingColorSpaceToXYZLUT_maximums;
uniform int workingColorSpaceToXYZLUT_inputColorSpace;

uniform float outputBrightness;
uniform float outputContrast;

vec3 encodeForTable(vec3 c, int colorSpace) {
  if (colorSpace == COLORSPACE_sRGB) return linearToSRGB(c);
  if (colorSpace == COLORSPACE_GenericLogRGB) return log2(max(c, FLT_MIN));
  if (colorSpace == COLORSPACE_LAB) return xyzToLab(c, D50_WHITE);
  return c;
}

vec3 alongFirstAxis(sampler3D table, ivec3 from, int to, float fraction) {
  return mix(texelFetch(table, from, 0).rgb, texelFetch(table, ivec3(to, from.yz), 0).rgb, fraction);
}

// Interpolates by hand, as LUT3D::lookup does: a texture unit's weights may have only eight bits.
vec3 lookUp(sampler3D table, vec3 minimums, vec3 maximums, vec3 c) {
  int last = textureSize(table, 0).x - 1;
  // A table's first input varies slowest in memory, which makes it the texture's third axis.
  vec3 at = clamp((c - minimums) / (maximums - minimums), 0.0, 1.0).zyx * float(last);
  ivec3 lo = clamp(ivec3(at), 0, last);
  ivec3 hi = min(lo + 1, last);
  vec3 f = at - vec3(lo);
  vec3 front = mix(alongFirstAxis(table, lo, hi.x, f.x), alongFirstAxis(table, ivec3(lo.x, hi.y, lo.z), hi.x, f.x), f.y);
  vec3 back = mix(alongFirstAxis(table, ivec3(lo.xy, hi.z), hi.x, f.x),
                  alongFirstAxis(table, ivec3(lo.x, hi.yz), hi.x, f.x), f.y);
  return mix(front, back, f.z);
}

vec3 develop(vec3 source) {
  vec3 c = inputColorSpaceToWorkingColorSpaceMatrix * source;
  if (inputLUT_exists) {
    c = lookUp(inputLUT, inputLUT_minimums, inputLUT_maximums, encodeForTable(c, inputLUT_inputColorSpace));
  }
  c = colorBalanceMultiplierMatrix * c;
  if (workingColorSpaceToXYZLUT_exists) {
    c = lookUp(workingColorSpaceToXYZLUT, workingColorSpaceToXYZLUT_minimums, workingColorSpaceToXYZLUT_maximums,
               encodeForTable(c, workingColorSpaceToXYZLUT_inputColorSpace));
  }
  vec3 rgb = clamp(applyBrightness(c, outputBrightness, D65_WHITE) * XYZ_TO_LINEAR_SRGB, 0.0, 1.0);
  return outputContrast == 0.5 ? rgb : applyContrast(rgb, outputContrast);
}
