// A colour negative printed on colour paper. Scanned densities (xd) and printing densities (pd) are in stops.
#include "common/renderer.glsl"
#include "common/print.glsl"

uniform mat3 inputColorSpaceTransform;
uniform vec3 inputWhitePoint;
uniform vec3 dMin;  // the film base, with exposure and filtration folded in

// The cubic from scanned to printing density, three terms to a matrix.
uniform mat3 xd2pd9A, xd2pd9B, xd2pd9C, xd2pd9D, xd2pd9E, xd2pd9F;
uniform vec3 xd2pd9G;

uniform float scanningFlareCorrection;
uniform float highlightRecoveryStart, highlightRecovery;
uniform float shadowRecoveryStart, shadowRecovery;

uniform float sensiMin, sensiMax;         // the paper's range of exposures
uniform sampler2D sensiC, sensiM, sensiY;  // exposure to dye amount
uniform mat3 ccm;                          // what each dye absorbs in the other two's bands
uniform sampler2D dyeToLogY;               // dye amount to base-10 reflection density
uniform mat3 pmat;                         // reflectance to XYZ under D50
uniform float B;

uniform float outputBrightness;
uniform float outputContrast;

const float MAX_DYE_AMOUNT = 4.95;
const float LOG2_10 = 3.321928095;

const mat3 XYZ_TO_PROPHOTO = mat3( 1.3459433, -0.2556075, -0.0511118,
                                  -0.5445989,  1.5081673,  0.0205351,
                                   0.0,        0.0,        1.2118128);
const mat3 PROPHOTO_TO_XYZ = mat3(0.7976749, 0.1351917, 0.0313534,
                                  0.2880402, 0.7118741, 0.0000857,
                                  0.0,       0.0,       0.82521);
const mat3 D50_TO_D65 = mat3( 0.9845, -0.0547, 0.0677,
                             -0.0060,  1.0048, 0.0012,
                              0.0,     0.0,    1.3196);

// Far outside the densities that it was fitted to, the cubic folds back and would print highlights dark.
vec3 scannedDensity(vec3 light) { return clamp(-log2(max(light, MIN_TRANSMISSION)) - dMin, -2.0, 5.0); }

vec3 printingDensity(vec3 xd) {
  vec3 squares = xd * xd;
  return xd2pd9A * xd + xd2pd9B * (xd * xd.gbr) + xd2pd9C * squares + xd2pd9D * (squares.rrg * xd.gbr) +
         xd2pd9E * (squares.gbb * xd.brg) + xd2pd9F * (squares * xd) + xd2pd9G;
}

// Takes away no more flare than the densest layer lets through.
vec3 withoutFlare(vec3 pd) {
  vec3 transmission = exp2(-max(pd, -100.0));
  transmission -= min(scanningFlareCorrection, smallest(transmission));
  return -log2(max(transmission, MIN_TRANSMISSION));
}

// Recovery moves all three layers alike, so that it changes no hue. Its level is that before the flare is taken
// away: where that empties a layer the mean leaps, which would draw a dark rim round bright colours.
vec3 paperExposure(vec3 pd, vec2 range) {
  float level = clamp(-mean(pd), range.x, range.y);
  return -withoutFlare(pd) + compressInputShadows(highlightRecoveryStart, range, level, highlightRecovery) +
         compressInputHighlights(shadowRecoveryStart, range, level, shadowRecovery);
}

float readCurve(sampler2D curve, float fraction) {
  return textureLod(curve, vec2(0.5, betweenTexelCentres(fraction, textureSize(curve, 0).y)), 0.0).r;
}

vec3 printXYZ(vec3 exposure, vec2 range) {
  vec3 dyes = ccm * vec3(readCurve(sensiC, fractionOf(range, exposure.r)), readCurve(sensiM, fractionOf(range, exposure.g)),
                         readCurve(sensiY, fractionOf(range, exposure.b)));
  vec3 at = dyes / MAX_DYE_AMOUNT;
  vec3 density = vec3(readCurve(dyeToLogY, at.r), readCurve(dyeToLogY, at.g), readCurve(dyeToLogY, at.b));
  return B * (pmat * exp2(-LOG2_10 * density));
}

vec3 develop(vec3 source) {
  vec2 range = vec2(sensiMin, sensiMax);
  vec3 pd = printingDensity(scannedDensity(inputColorSpaceTransform * source));
  vec3 xyz = applyBrightness(printXYZ(paperExposure(pd, range), range), outputBrightness, D50_WHITE);
  // Saved prints rely on the lowest contrast being skipped instead of flattened.
  if (outputContrast != 0.0) xyz = applyContrast(clamp(xyz * XYZ_TO_PROPHOTO, 0.0, 1.0), outputContrast) * PROPHOTO_TO_XYZ;
  return xyz * D50_TO_D65 * XYZ_TO_LINEAR_SRGB;
}
