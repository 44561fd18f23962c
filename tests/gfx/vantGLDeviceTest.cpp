// The OpenGL device, the window and the renderer on a real context (Xvfb and
// Mesa's software renderer): pixels are read back from the back buffer and from
// render targets. A missing display fails these tests; it does not skip them.
#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "platform/gfx/vantGLHelpers.h"
#include "platform/image/vantImage.h"
#include "platform/window/vantWindow.h"
#include "resources/vantRenderTarget2D.h"
#include "resources/vantRenderTargetBackBuffer.h"

namespace {

struct RGBA {
  int r, g, b, a;
};

// A renderer with an open window and device, or null after a failed assertion.
std::unique_ptr<vantRenderer> OpenRenderer(int width, int height, int mode = 0) {
  std::unique_ptr<vantRenderer> renderer(new vantRenderer());
  if (!renderer->InitializeDisplay()) {
    ADD_FAILURE() << "no display: " << SDL_GetError();
    return nullptr;
  }
  VANT_SETUP setup;
  setup.width = width;
  setup.height = height;
  setup.windowMode = mode;
  if (!renderer->OpenWindow(setup)) {
    ADD_FAILURE() << "window: " << SDL_GetError();
    return nullptr;
  }
  if (!renderer->CreateDevice(setup)) {
    const kelString& log = g_ErrorLog;
    ADD_FAILURE() << "device: " << std::string(log.GetText(), log.GetText() + log.GetLength());
    return nullptr;
  }
  return renderer;
}

std::vector<uint8_t> ReadBack(vantGfxDevice* device, vantGfxSurface* surface) {
  std::vector<uint8_t> pixels(static_cast<size_t>(surface->width) * surface->height * 4, 0xAB);
  EXPECT_TRUE(device->ReadPixels(surface, pixels.data()));
  return pixels;
}

// The back buffer cleared to `argb` with its top row white, read the plain way.
std::vector<uint8_t> ReadBackAfterClear(vantGfxDevice* device, uint32_t argb) {
  device->SetColorTarget(device->GetBackBuffer());
  device->Clear(VANT_CLEAR_TARGET, argb, 1.0f, 0);
  device->SetViewport(vantGfxViewport{0, 0, 64, 1, 0.0f, 1.0f});
  device->Clear(VANT_CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  return ReadBack(device, device->GetBackBuffer());
}

RGBA At(const std::vector<uint8_t>& pixels, int width, int x, int y) {
  const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
  return RGBA{p[0], p[1], p[2], p[3]};
}

bool Near(RGBA got, RGBA want, int tolerance = 1) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string Show(RGBA c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a) + ")";
}

#define EXPECT_PIXEL(pixels, width, x, y, want)                                                     \
  do {                                                                                              \
    const RGBA got_ = At(pixels, width, x, y);                                                      \
    EXPECT_TRUE(Near(got_, want)) << "at (" << (x) << "," << (y) << ") " << Show(got_) << " want " \
                                  << Show(want);                                                    \
  } while (0)

const RGBA kBlack{0, 0, 0, 255};
const RGBA kWhite{255, 255, 255, 255};
const RGBA kRed{255, 0, 0, 255};
const RGBA kGreen{0, 255, 0, 255};
const RGBA kBlue{0, 0, 255, 255};
const RGBA kGrey{0x40, 0x40, 0x40, 255};

// Fragment shader that shows a texture over the viewport, at a chosen mip level
// when lod >= 0.
const char* const kShowTexture =
    "#version 330 core\n"
    "in vec2 uv;\n"
    "uniform sampler2D tex;\n"
    "uniform float lod;\n"
    "out vec4 color;\n"
    "void main() { color = lod < 0.0 ? texture(tex, uv) : textureLod(tex, uv, lod); }\n";

// Draws `texture` over the whole bound target.
void ShowTexture(vantGfxDevice* device, vantGfxTexture* texture, float lod) {
  std::string log;
  const GLuint program = vantCompileProgram(VANT_FULLSCREEN_VERTEX_SHADER, kShowTexture, &log);
  ASSERT_NE(0u, program) << log;
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "tex"), 0);
  glUniform1f(glGetUniformLocation(program, "lod"), lod);
  device->BindTexture(0, texture);
  vantDrawFullScreenTriangle();
  glUseProgram(0);
  glDeleteProgram(program);
}

TEST(GLDevice, ClearColoursReadBackAsRGBA) {
  auto renderer = OpenRenderer(64, 48);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();
  struct Case {
    uint32_t argb;
    RGBA rgba;
  };
  const Case cases[] = {
      {0xFF000000u, kBlack}, {0xFFFF0000u, kRed},  {0xFF00FF00u, kGreen},
      {0xFF0000FFu, kBlue},  {0xFF123456u, {0x12, 0x34, 0x56, 255}}, {0x80FFFFFFu, {255, 255, 255, 0x80}},
  };
  for (const Case& c : cases) {
    device->Clear(VANT_CLEAR_TARGET | VANT_CLEAR_ZBUFFER, c.argb, 1.0f, 0);
    const std::vector<uint8_t> pixels = ReadBack(device, device->GetBackBuffer());
    for (int y : {0, 47})
      for (int x : {0, 63}) EXPECT_PIXEL(pixels, 64, x, y, c.rgba);
  }
}

// Reads started in every slot while later frames are drawn each finish with the
// picture of their own frame, top row first (a viewport clear marks the top);
// a slot holding no read, or out of range, refuses.
TEST(GLDevice, StartedReadsFinishWithTheFrameTheyWereStartedOn) {
  auto renderer = OpenRenderer(64, 48);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();
  const uint32_t colours[VANT_READ_SLOTS] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  const RGBA expected[VANT_READ_SLOTS] = {kRed, kGreen, kBlue};
  for (int slot = 0; slot < VANT_READ_SLOTS; ++slot) {
    device->SetColorTarget(device->GetBackBuffer());
    device->Clear(VANT_CLEAR_TARGET, colours[slot], 1.0f, 0);
    device->SetViewport(vantGfxViewport{0, 0, 64, 1, 0.0f, 1.0f});
    device->Clear(VANT_CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    ASSERT_TRUE(device->StartReadPixels(device->GetBackBuffer(), slot));
  }
  for (int slot = 0; slot < VANT_READ_SLOTS; ++slot) {
    std::vector<uint8_t> pixels(64 * 48 * 4, 0xAB);
    ASSERT_TRUE(device->FinishReadPixels(slot, pixels.data())) << slot;
    EXPECT_PIXEL(pixels, 64, 5, 0, kWhite);
    EXPECT_PIXEL(pixels, 64, 63, 47, expected[slot]);
    EXPECT_EQ(pixels, ReadBackAfterClear(device, colours[slot])) << slot;
    EXPECT_FALSE(device->FinishReadPixels(slot, pixels.data())) << "finished twice";
  }
  std::vector<uint8_t> pixels(64 * 48 * 4);
  EXPECT_FALSE(device->StartReadPixels(device->GetBackBuffer(), VANT_READ_SLOTS));
  EXPECT_FALSE(device->StartReadPixels(device->GetBackBufferDepth(), 0));
  EXPECT_FALSE(device->FinishReadPixels(0, pixels.data()));
}

TEST(GLDevice, ClearCoversOnlyTheViewportCountedFromTheTop) {
  auto renderer = OpenRenderer(64, 48);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();
  renderer->BeginFrame();
  device->SetViewport(vantGfxViewport{8, 4, 16, 10, 0.0f, 1.0f});
  device->Clear(VANT_CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  const std::vector<uint8_t> pixels = ReadBack(device, device->GetBackBuffer());
  EXPECT_PIXEL(pixels, 64, 8, 4, kWhite);
  EXPECT_PIXEL(pixels, 64, 23, 13, kWhite);
  EXPECT_PIXEL(pixels, 64, 7, 4, kBlack);
  EXPECT_PIXEL(pixels, 64, 8, 3, kBlack);
  EXPECT_PIXEL(pixels, 64, 24, 13, kBlack);
  EXPECT_PIXEL(pixels, 64, 23, 14, kBlack);
}

TEST(GLDevice, LetterboxedViewportOnWideAndTallBackBuffers) {
  struct Case {
    int width, height;
    bool drawRect;  // fill with DrawRect (else Clear)
    int first, last;  // first and last white row (tall) or column (wide)
    bool rows;
  };
  const Case cases[] = {
      {1280, 1024, false, 152, 871, true},
      {1280, 1024, true, 152, 871, true},
      {2560, 1080, false, 320, 2239, false},
      {2560, 1080, true, 320, 2239, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.drawRect ? " draw" : " clear"));
    auto renderer = OpenRenderer(c.width, c.height);
    ASSERT_TRUE(renderer);
    vantGfxDevice* device = renderer->GetDevice();
    renderer->BeginFrame();
    renderer->SetAspectViewport();
    if (c.drawRect)
      renderer->DrawRect(0.0f, 0.0f, 1.0f, 1.0f, 0xFFFFFFFFu);
    else
      device->Clear(VANT_CLEAR_TARGET | VANT_CLEAR_ZBUFFER, 0xFFFFFFFFu, 1.0f, 0);
    const std::vector<uint8_t> pixels = ReadBack(device, device->GetBackBuffer());
    const int length = c.rows ? c.height : c.width;
    int first = -1, last = -1;
    for (int i = 0; i < length; ++i) {
      const RGBA p = c.rows ? At(pixels, c.width, c.width / 2, i) : At(pixels, c.width, i, c.height / 2);
      if (Near(p, kWhite)) {
        if (first < 0) first = i;
        last = i;
      } else {
        EXPECT_TRUE(Near(p, kBlack)) << i << " " << Show(p);
      }
    }
    EXPECT_EQ(c.first, first);
    EXPECT_EQ(c.last, last);
    // Across the other direction the picture is filled edge to edge.
    const int mid = (c.first + c.last) / 2;
    if (c.rows) {
      EXPECT_PIXEL(pixels, c.width, 0, mid, kWhite);
      EXPECT_PIXEL(pixels, c.width, c.width - 1, mid, kWhite);
    } else {
      EXPECT_PIXEL(pixels, c.width, mid, 0, kWhite);
      EXPECT_PIXEL(pixels, c.width, mid, c.height - 1, kWhite);
    }
    renderer->EndFrame();
  }
}

TEST(GLDevice, LoadingBarAtHalfProgress) {
  auto renderer = OpenRenderer(1280, 720);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();
  renderer->BeginFrame();
  renderer->SetFullViewport();
  const float progress = 0.5f;
  renderer->DrawRect(0.09f, 0.45f, 0.91f, 0.55f, 0xFF404040u);
  renderer->DrawRect(0.10f, 0.46f, 0.10f + 0.8f * progress, 0.54f, 0xFF000000u);
  const std::vector<uint8_t> pixels = ReadBack(device, device->GetBackBuffer());
  // Frame: columns 115 to 1164, rows 324 to 395 from the top. Bar: columns 128
  // to 639 (it ends at x = 0.5), rows 331 to 388.
  struct Probe {
    int x, y;
    RGBA colour;
  };
  const Probe probes[] = {
      {114, 360, kBlack}, {115, 360, kGrey},  {127, 360, kGrey},  {128, 360, kBlack}, {639, 360, kBlack},
      {640, 360, kGrey},  {1164, 360, kGrey}, {1165, 360, kBlack}, {400, 323, kBlack}, {400, 324, kGrey},
      {400, 330, kGrey},  {400, 331, kBlack}, {400, 388, kBlack}, {400, 389, kGrey},  {400, 395, kGrey},
      {400, 396, kBlack}, {900, 360, kGrey},
  };
  for (const Probe& p : probes) EXPECT_PIXEL(pixels, 1280, p.x, p.y, p.colour);
  renderer->EndFrame();
}

TEST(GLDevice, RenderTargetDrawnIntoThenSampledWithFreshMips) {
  auto renderer = OpenRenderer(64, 64);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();
  vantRenderTarget2D* target = renderer->GetRenderTarget(kelString(u"t"), 32, 32, VANT_FMT_X8R8G8B8, VANT_FMT_D24X8);
  ASSERT_NE(nullptr, target);
  ASSERT_EQ(6, target->GetTexture()->mipLevels);
  renderer->BeginFrame();

  // Binding resets the viewport to the whole target; draw the upper half red on green.
  target->Bind();
  EXPECT_TRUE(renderer->HasDepth());
  const vantGfxViewport v = device->GetViewport();
  EXPECT_EQ(0, v.x);
  EXPECT_EQ(0, v.y);
  EXPECT_EQ(32, v.width);
  EXPECT_EQ(32, v.height);
  device->Clear(VANT_CLEAR_TARGET | VANT_CLEAR_ZBUFFER, 0xFF00FF00u, 1.0f, 0);
  renderer->DrawRect(0.0f, 0.5f, 1.0f, 1.0f, 0xFFFF0000u);
  const std::vector<uint8_t> own = ReadBack(device, target->colorSurface);
  EXPECT_PIXEL(own, 32, 16, 4, kRed);
  EXPECT_PIXEL(own, 32, 16, 28, kGreen);

  renderer->GetBackBufferTarget()->Bind();
  ShowTexture(device, target->GetTexture(), -1.0f);
  std::vector<uint8_t> shown = ReadBack(device, device->GetBackBuffer());
  EXPECT_PIXEL(shown, 64, 32, 8, kRed);
  EXPECT_PIXEL(shown, 64, 32, 56, kGreen);
  // The 1 x 1 level averages the drawn picture.
  ShowTexture(device, target->GetTexture(), 5.0f);
  shown = ReadBack(device, device->GetBackBuffer());
  EXPECT_TRUE(Near(At(shown, 64, 32, 32), RGBA{128, 128, 0, 255}, 2)) << Show(At(shown, 64, 32, 32));

  // Drawn into again: the next sampling sees new mips.
  target->Bind();
  device->Clear(VANT_CLEAR_TARGET | VANT_CLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0);
  renderer->GetBackBufferTarget()->Bind();
  ShowTexture(device, target->GetTexture(), 5.0f);
  shown = ReadBack(device, device->GetBackBuffer());
  EXPECT_PIXEL(shown, 64, 32, 32, kBlue);
}

// Plugins draw with raw GL: the sweep clip reaches their draws through the GL
// scissor, keeps its corner across target binds and clears, and once off
// leaves the scissor test as it found it.
TEST(GLDevice, SweepClipKeepsACornerOfEveryDrawUntilItIsOff) {
  auto renderer = OpenRenderer(64, 48);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();
  vantRenderTarget2D* target = renderer->GetRenderTarget(kelString(u"clip"), 32, 32, VANT_FMT_X8R8G8B8, 0);
  ASSERT_NE(nullptr, target);
  std::string log;
  const GLuint red =
      vantCompileProgram(VANT_FULLSCREEN_VERTEX_SHADER,
                         "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(1, 0, 0, 1); }\n", &log);
  ASSERT_NE(0u, red) << log;
  auto drawRed = [red] {
    glUseProgram(red);
    vantDrawFullScreenTriangle();
    glUseProgram(0);
  };
  for (bool scissorBefore : {false, true}) {
    SCOPED_TRACE(scissorBefore ? "scissor test on before" : "scissor test off before");
    target->Bind();
    device->Clear(VANT_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    renderer->GetBackBufferTarget()->Bind();
    device->Clear(VANT_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    if (scissorBefore) glEnable(GL_SCISSOR_TEST);

    device->SetSweepClip(true);
    EXPECT_TRUE(device->GetSweepClip());
    drawRed();
    device->Clear(VANT_CLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);  // blue over the corner only
    target->Bind();                                          // a bind keeps the clip
    drawRed();
    device->SetSweepClip(false);
    EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), scissorBefore ? GL_TRUE : GL_FALSE);

    // The corner at the lower left, rows counted from the top.
    const std::vector<uint8_t> back = ReadBack(device, device->GetBackBuffer());
    EXPECT_PIXEL(back, 64, 0, 47, kBlue);
    EXPECT_PIXEL(back, 64, VANT_SWEEP_CLIP_PIXELS - 1, 48 - VANT_SWEEP_CLIP_PIXELS, kBlue);
    EXPECT_PIXEL(back, 64, VANT_SWEEP_CLIP_PIXELS, 47, kBlack);
    EXPECT_PIXEL(back, 64, 0, 47 - VANT_SWEEP_CLIP_PIXELS, kBlack);
    EXPECT_PIXEL(back, 64, 32, 24, kBlack);
    const std::vector<uint8_t> own = ReadBack(device, target->colorSurface);
    EXPECT_PIXEL(own, 32, 0, 31, kRed);
    EXPECT_PIXEL(own, 32, VANT_SWEEP_CLIP_PIXELS, 31, kBlack);
    EXPECT_PIXEL(own, 32, 16, 16, kBlack);

    // Off, drawing covers the target again (the device's scissor is the whole target).
    target->Bind();
    drawRed();
    EXPECT_PIXEL(ReadBack(device, target->colorSurface), 32, 16, 16, kRed);
    glDisable(GL_SCISSOR_TEST);
  }
  glDeleteProgram(red);
}

TEST(GLDevice, UploadedPicturesKeepTheirTopRowAtTheTop) {
  auto renderer = OpenRenderer(16, 16);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();
  renderer->BeginFrame();

  // 2 x 2 X8R8G8B8 (bytes B, G, R, X): top row red, bottom row blue.
  vantImage plain;
  plain.kind = VANT_IMAGE_2D;
  plain.format = VANT_FMT_X8R8G8B8;
  plain.width = plain.height = 2;
  plain.mipLevels = 1;
  plain.pixels = {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255};

  // One DXT1 block: end points red and blue, the top texel row index 0 (red),
  // the three rows below index 1 (blue).
  vantImage dxt;
  dxt.kind = VANT_IMAGE_2D;
  dxt.format = VANT_FMT_DXT1;
  dxt.width = dxt.height = 4;
  dxt.mipLevels = 1;
  dxt.pixels = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0x55, 0x55};

  struct Case {
    const char* name;
    const vantImage* image;
    int redRows;  // rows of the 16 x 16 picture that show red, from the top
  };
  const Case cases[] = {{"x8r8g8b8", &plain, 8}, {"dxt1", &dxt, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantGfxTexture* texture = device->CreateTextureFromImage(*c.image);
    ASSERT_NE(nullptr, texture);
    device->BindTexture(0, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
    ShowTexture(device, texture, -1.0f);
    const std::vector<uint8_t> shown = ReadBack(device, device->GetBackBuffer());
    EXPECT_PIXEL(shown, 16, 8, 0, kRed);
    EXPECT_PIXEL(shown, 16, 8, c.redRows - 1, kRed);
    EXPECT_PIXEL(shown, 16, 8, c.redRows, kBlue);
    EXPECT_PIXEL(shown, 16, 8, 15, kBlue);
    device->DestroyTexture(texture);
  }

  // Pixel data shorter than its levels need is refused, not read past.
  vantImage truncated = plain;
  truncated.pixels.resize(12);
  EXPECT_EQ(nullptr, device->CreateTextureFromImage(truncated));
  vantImage noLevels = plain;
  noLevels.mipLevels = 0;
  EXPECT_EQ(nullptr, device->CreateTextureFromImage(noLevels));
}

// Pictures of more rows than the device flips and sends at once: every row of
// every level arrives whole, the picture's top row last in GL's row order.
TEST(GLDevice, TallPicturesArriveRowForRowOnEveryLevel) {
  auto renderer = OpenRenderer(16, 16);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();

  // 256 x 1100 and 128 x 550, A8R8G8B8: rows of 1 KiB, so level 0 is sent in
  // several pieces with a shorter last one. Bytes B, G, R, A of texel (x, y) on
  // level l: y low, y high, l, x.
  struct Level {
    int width, height;
  };
  const Level levels[] = {{256, 1100}, {128, 550}};
  vantImage image;
  image.kind = VANT_IMAGE_2D;
  image.format = VANT_FMT_A8R8G8B8;
  image.width = levels[0].width;
  image.height = levels[0].height;
  image.mipLevels = 2;
  for (int l = 0; l < 2; ++l)
    for (int y = 0; y < levels[l].height; ++y)
      for (int x = 0; x < levels[l].width; ++x)
        image.pixels.insert(image.pixels.end(), {uint8_t(y & 0xFF), uint8_t(y >> 8), uint8_t(l), uint8_t(x)});

  vantGfxTexture* texture = device->CreateTextureFromImage(image);
  ASSERT_NE(nullptr, texture);
  ASSERT_EQ(2, texture->mipLevels);
  device->BindTexture(0, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int l = 0; l < 2; ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    const int w = levels[l].width, h = levels[l].height;
    std::vector<uint8_t> gl(static_cast<size_t>(w) * h * 4, 0xCD);
    glGetTexImage(GL_TEXTURE_2D, l, GL_BGRA, GL_UNSIGNED_BYTE, gl.data());
    ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());
    int wrong = 0;
    for (int row = 0; row < h && wrong < 5; ++row) {
      const int y = h - 1 - row;  // the picture's row held in this GL row
      for (int x = 0; x < w; ++x) {
        const uint8_t* t = &gl[(static_cast<size_t>(row) * w + x) * 4];
        if (t[0] != (y & 0xFF) || t[1] != (y >> 8) || t[2] != l || t[3] != uint8_t(x)) {
          ADD_FAILURE() << "GL row " << row << ", x " << x << ": picture row " << (t[1] << 8 | t[0]) << " of level "
                        << int(t[2]) << ", x " << int(t[3]) << "; want row " << y;
          ++wrong;
          break;
        }
      }
    }
  }
  device->DestroyTexture(texture);
}

TEST(GLDevice, CapabilitiesComeFromTheContext) {
  auto renderer = OpenRenderer(16, 16);
  ASSERT_TRUE(renderer);
  vantGfxDevice* device = renderer->GetDevice();
  uint32_t display = 0;
  ASSERT_TRUE(device->GetDisplayFormat(0, &display));
  EXPECT_EQ(uint32_t(VANT_FMT_X8R8G8B8), display);
  for (uint32_t f : {VANT_FMT_A8R8G8B8, VANT_FMT_X8R8G8B8, VANT_FMT_R8G8B8, VANT_FMT_R32F, VANT_FMT_G32R32F,
                     VANT_FMT_A32B32G32R32F})
    EXPECT_TRUE(device->CheckRenderTargetFormat(f)) << f;
  for (uint32_t f : {VANT_FMT_DXT1, VANT_FMT_D16, VANT_FMT_UNKNOWN}) EXPECT_FALSE(device->CheckRenderTargetFormat(f)) << f;
  for (uint32_t f : {VANT_FMT_D16, VANT_FMT_D24X8, VANT_FMT_D24S8, VANT_FMT_D32})
    EXPECT_TRUE(device->CheckDepthFormat(0, display, f)) << f;
  EXPECT_FALSE(device->CheckDepthFormat(0, display, VANT_FMT_A8R8G8B8));
  EXPECT_TRUE(device->CheckMultiSample(0, VANT_FMT_A8R8G8B8, 4, true));
  EXPECT_FALSE(device->CheckMultiSample(0, VANT_FMT_A8R8G8B8, 1024, true));
  EXPECT_GE(device->GetMaxAnisotropy(), 1u);
  char description[256];
  EXPECT_TRUE(device->GetAdapterDescription(0, description, sizeof description));
  EXPECT_FALSE(device->GetAdapterDescription(1, description, sizeof description));
  // A texture of a format the device cannot draw into is no render target.
  vantGfxTextureDesc desc;
  desc.format = VANT_FMT_DXT1;
  desc.width = desc.height = 16;
  desc.renderTarget = true;
  EXPECT_EQ(nullptr, device->CreateTexture(desc));
}

TEST(GLDevice, MultisampledBackBufferResolvesForReadBack) {
  std::unique_ptr<vantRenderer> renderer(new vantRenderer());
  ASSERT_TRUE(renderer->InitializeDisplay()) << SDL_GetError();
  VANT_SETUP setup;
  setup.width = 32;
  setup.height = 32;
  setup.windowMode = 0;
  setup.multisampling = 1;
  ASSERT_TRUE(renderer->OpenWindow(setup));
  ASSERT_TRUE(renderer->CreateDevice(setup));
  vantGfxDevice* device = renderer->GetDevice();
  device->Clear(VANT_CLEAR_TARGET | VANT_CLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  renderer->DrawRect(0.0f, 0.0f, 0.5f, 1.0f, 0xFFFFFFFFu);
  const std::vector<uint8_t> pixels = ReadBack(device, device->GetBackBuffer());
  EXPECT_PIXEL(pixels, 32, 4, 16, kWhite);
  EXPECT_PIXEL(pixels, 32, 28, 16, kBlack);
  renderer->EndFrame();
}

TEST(Window, EscapeAndClosingSetQuitOtherKeysDoNot) {
  auto renderer = OpenRenderer(64, 64);
  ASSERT_TRUE(renderer);
  SDL_Window* window = static_cast<SDL_Window*>(renderer->GetWindowHandle());
  ASSERT_NE(nullptr, window);
  EXPECT_STREQ("quibar demo studio", SDL_GetWindowTitle(window));
  struct Case {
    const char* name;
    SDL_Event event;
    bool quits;
  };
  auto key = [&](SDL_Keycode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(window);
    e.key.keysym.sym = code;
    return e;
  };
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.windowID = SDL_GetWindowID(window);
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  const Case cases[] = {
      {"a", key(SDLK_a), false}, {"space", key(SDLK_SPACE), false}, {"escape", key(SDLK_ESCAPE), true},
      {"close", close, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renderer->PumpMessages();  // whatever the window system queued
    renderer->SetQuit(false);
    SDL_Event e = c.event;
    ASSERT_EQ(1, SDL_PushEvent(&e));
    renderer->PumpMessages();
    EXPECT_EQ(c.quits, renderer->GetQuit());
  }
}

TEST(Window, ModesSizeTheWindowAndKeepTheBackBuffer) {
  struct Case {
    int mode;
    bool desktopSized;
    bool cursorShown;
  };
  for (const Case& c : {Case{0, false, true}, Case{2, true, false}}) {
    auto renderer = OpenRenderer(320, 240, c.mode);
    ASSERT_TRUE(renderer);
    SDL_Window* window = static_cast<SDL_Window*>(renderer->GetWindowHandle());
    int w = 0, h = 0;
    renderer->GetWindow()->GetDrawableSize(&w, &h);
    int desktopW = 0, desktopH = 0;
    ASSERT_TRUE(renderer->GetWindow()->GetDesktopSize(&desktopW, &desktopH));
    EXPECT_EQ(c.desktopSized ? desktopW : 320, w) << c.mode;
    EXPECT_EQ(c.desktopSized ? desktopH : 240, h) << c.mode;
    EXPECT_EQ(c.mode == 2, (SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) != 0);
    EXPECT_EQ(c.cursorShown, SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE);
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    vantGfxSurface* bb = renderer->GetDevice()->GetBackBuffer();
    EXPECT_EQ(320, bb->width);
    EXPECT_EQ(240, bb->height);
    // Presenting stretches the back buffer over the window without complaint.
    renderer->BeginFrame();
    renderer->EndFrame();
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
  }
}

}  // namespace
