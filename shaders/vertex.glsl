layout(location = 0) in vec2 corner;
out vec2 position;

void main() {
  position = corner;
  gl_Position = vec4(corner, 0.5, 1.0);
}
