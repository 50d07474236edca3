// What every fragment program starts with.
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;

const float FLT_MIN = 1.175494351e-38;
const float FLT_MAX = 3.402823466e+38;
const float HALF_MAX = 65504.0;

uniform sampler2D sourceTexture;  // always finite

in vec2 position;  // clip space
out vec4 fragColor;

float smallest(vec3 v) { return min(v.x, min(v.y, v.z)); }
float mean(vec3 v) { return (v.x + v.y + v.z) / 3.0; }
