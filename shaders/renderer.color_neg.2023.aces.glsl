// A second name for the colour-negative program. No process asks for it.
#include "renderer.color_neg.2023.glsl"
