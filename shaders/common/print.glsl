// Printing a negative onto paper. Exposures are in stops, and `range` is the lowest and highest that the paper knows.

// The least light that counts as having come through the negative.
const float MIN_TRANSMISSION = 1e-7;

// The texture coordinate that lies a fraction of the way from the centre of the first texel to that of the last.
float betweenTexelCentres(float fraction, int texels) {
  return (0.5 + clamp(fraction, 0.0, 1.0) * float(texels - 1)) / float(texels);
}

float fractionOf(vec2 range, float exposure) { return (exposure - range.x) / (range.y - range.x); }

// What to add to an exposure below the cutoff: amount × half the way there at the lowest, easing to nothing at the
// cutoff. The lowest exposures are the dense parts of the negative, and so the print's highlights.
float compressInputShadows(float cutoff, vec2 range, float exposure, float amount) {
  float depth = max(cutoff - exposure, 0.0);
  return 0.5 * amount * depth * depth / (cutoff - range.x);
}

// The mirror image: what to add, a negative amount, to an exposure above the cutoff, in the print's shadows.
float compressInputHighlights(float cutoff, vec2 range, float exposure, float amount) {
  float height = max(exposure - cutoff, 0.0);
  return -0.5 * amount * height * height / (range.y - cutoff);
}
