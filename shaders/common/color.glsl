// Colour conversions and tone controls. Matrices are written row by row, so a colour multiplies them from the left.
const int COLORSPACE_XYZ = 0;
const int COLORSPACE_LAB = 1;
const int COLORSPACE_sRGB = 2;
const int COLORSPACE_DisplayP3 = 3;
const int COLORSPACE_RAW = 4;
const int COLORSPACE_GenericLogRGB = 5;
const int COLORSPACE_sRGBLinear = 6;
const int COLORSPACE_DisplayP3Linear = 7;

const vec3 D50_WHITE = vec3(0.96422, 1.0, 0.82521);
const vec3 D65_WHITE = vec3(0.95047, 1.0, 1.08883);

const mat3 XYZ_TO_LINEAR_SRGB = mat3( 3.2404542, -1.5371385, -0.4985314,
                                     -0.9692660,  1.8760108,  0.0415560,
                                      0.0556434, -0.2040259,  1.0572252);

const float LAB_EPSILON = 0.008856451679;
const float LAB_EPSILON_CUBE_ROOT = 0.2068965517;
const float LAB_KAPPA = 903.2962962963;

// pow() is undefined at 0 and below.
vec3 power(vec3 base, float exponent) { return pow(max(base, FLT_MIN), vec3(exponent)); }

vec3 srgbToLinear(vec3 v) {
  return mix(power((v + 0.055) / 1.055, 2.4), v / 12.92, lessThanEqual(v, vec3(0.04045)));
}

vec3 linearToSRGB(vec3 v) {
  return mix(1.055 * power(v, 1.0 / 2.4) - 0.055, 12.92 * max(v, 0.0), lessThanEqual(v, vec3(0.0031308)));
}

vec3 xyzToLab(vec3 xyz, vec3 white) {
  vec3 t = xyz / white;
  vec3 f = mix((LAB_KAPPA * t + 16.0) / 116.0, power(t, 1.0 / 3.0), greaterThan(t, vec3(LAB_EPSILON)));
  return vec3(116.0 * f.y - 16.0, 500.0 * (f.x - f.y), 200.0 * (f.y - f.z));
}

vec3 labToXYZ(vec3 lab, vec3 white) {
  vec3 f = (lab.x + 16.0) / 116.0 + vec3(lab.y / 500.0, 0.0, -lab.z / 200.0);
  return white * mix((116.0 * f - 16.0) / LAB_KAPPA, f * f * f, greaterThan(f, vec3(LAB_EPSILON_CUBE_ROOT)));
}

// Bends the lightness between black and white, which stay. What is darker than black stays too.
vec3 applyBrightness(vec3 xyz, float brightness, vec3 white) {
  if (brightness == 0.0) return xyz;
  vec3 lab = xyzToLab(xyz, white);
  if (lab.x > 0.0) lab.x = 100.0 * pow(lab.x / 100.0, pow(3.0, -brightness));
  return labToXYZ(lab, white);
}

// An S-curve through 0, ½ and 1, for values within 0..1. A contrast of 0.5 is the straight line.
vec3 applyContrast(vec3 v, float contrast) {
  float beta = contrast < 0.5 ? 0.7 + 0.6 * contrast : 1.0 + (contrast - 0.5) * 2.0 * 0.8;
  vec3 curved = 1.0 / (1.0 + power(v / max(1.0 - v, FLT_MIN), -beta));
  return mix(v, curved, greaterThan(min(v, 1.0 - v), vec3(0.0)));
}
