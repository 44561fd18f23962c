#version 330 core
// A flight through a tunnel of metal panels towards a dusk sky.
//   time    distance travelled (one unit is one ring of lights)
//   beat    flash of the ring lights (0 to 1)
//   param0  twist of the tunnel
//   param1  hue of the lights (0 to 1 is one turn)
//   param2  brightness of the sky at the tunnel's end
//   param3  roll of the whole view, in turns
// texture0: the wall panels (2D); texture1: the sky (cube map).
in vec2 uv;
out vec4 color;
uniform vec2 resolution;
uniform float time, beat, param0, param1, param2, param3;
uniform sampler2D texture0;
uniform samplerCube texture1;

void main() {
  vec2 p = (uv - 0.5) * vec2(resolution.x / max(resolution.y, 1.0), 1.0) * 2.0;
  float roll = param3 * 6.28318;
  p = mat2(cos(roll), sin(roll), -sin(roll), cos(roll)) * p;
  float r = max(length(p), 0.001);
  float depth = 0.5 / r;
  float angle = atan(p.y, p.x) / 3.14159;
  vec2 st = vec2(angle * 2.0 + param0 * depth * 0.25, depth + time);
  // The angle wraps at the back; take the gradient of the continuous side.
  vec2 gx = dFdx(st), gy = dFdy(st);
  gx.x -= 4.0 * floor(gx.x / 4.0 + 0.5);
  gy.x -= 4.0 * floor(gy.x / 4.0 + 0.5);
  vec3 wall = textureGrad(texture0, st, gx, gy).rgb;

  vec3 light = 0.5 + 0.5 * cos(6.28318 * (param1 + vec3(0.0, 0.33, 0.67)));
  float ring = pow(0.5 + 0.5 * cos(6.28318 * (depth + time)), 16.0);
  vec3 col = wall * (0.15 + 0.55 * light) + ring * light * (0.3 + 1.4 * beat);
  col *= clamp(r * 1.8, 0.0, 1.0);  // darker far away

  vec3 direction = normalize(vec3(p * 0.8, 1.0));
  float turn = time * 0.05;
  direction.xz = mat2(cos(turn), sin(turn), -sin(turn), cos(turn)) * direction.xz;
  vec3 sky = texture(texture1, direction).rgb * param2;
  float end = smoothstep(0.12, 0.0, r);
  color = vec4(mix(col, sky, end) + sky * 0.15, 1.0);
}
