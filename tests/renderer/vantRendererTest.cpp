// vantRenderer against the null device: device creation and its choices and
// failure messages, viewports, frame operations, the render-target registry,
// format names and the order of destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "tests/support/vantNullDevice.h"
#include "resources/vantRenderTarget2D.h"
#include "resources/vantRenderTargetBackBuffer.h"

namespace {

// Drives a vantRenderer through a vantNullDevice, which records the calls it receives and can be
// told to refuse formats or fail operations. The usual path is to arrange the device, hand it over
// with SetDevice, call CreateDevice, and then read the open parameters, the recorded calls or the
// counts of live objects. The renderer owns the device, so a raw device pointer is good only while
// its renderer lives. Messages gather in the global g_ErrorLog, which LogText copies out and which
// has to be emptied before a test compares it.
std::u16string LogText() { return std::u16string(g_ErrorLog.GetText(), g_ErrorLog.GetLength()); }

kelString Text(const char16_t* s) { return kelString(s); }

// Gives each test a renderer with a null device attached but not yet opened. Tests that need an
// open device call Create or CreateDevice themselves; those that try several setups build a
// renderer and device of their own for each case.
class RendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The log is global, so text left by an earlier test would otherwise show up in comparisons of
    // the whole log.
    g_ErrorLog = kelString();
    device = new vantNullDevice();
    renderer.SetDevice(device);
  }
  void TearDown() override { g_ErrorLog = kelString(); }

  // Creates the device with `setup` and forgets the calls it made.
  void Create(const VANT_SETUP& setup = VANT_SETUP()) {
    ASSERT_TRUE(renderer.CreateDevice(setup)) << std::string(LogText().begin(), LogText().end());
    device->ClearCalls();
  }

  vantRenderer renderer;
  vantNullDevice* device = nullptr;  // owned by the renderer
};

// Uses a renderer of its own because the fixture's already has a device, and the null results of
// GetDevice, GetWindow and GetBackBufferTarget are part of what is checked.
TEST_F(RendererTest, ConstructedWithSetupDefaults) {
  vantRenderer fresh;
  EXPECT_FALSE(fresh.GetQuit());
  EXPECT_FALSE(fresh.HasDepth());
  EXPECT_EQ(1280, fresh.GetWidth());
  EXPECT_EQ(720, fresh.GetHeight());
  EXPECT_EQ(1280, fresh.GetContentWidth());
  EXPECT_EQ(720, fresh.GetContentHeight());
  EXPECT_EQ(1, fresh.GetWindowMode());
  EXPECT_TRUE(fresh.GetVSync());
  EXPECT_FALSE(fresh.GetTopmost());
  EXPECT_EQ(0, fresh.GetMultisampling());
  EXPECT_EQ(32u, fresh.GetMaxAnisotropy());
  EXPECT_EQ(-1, fresh.GetFrameRateLimit());
  EXPECT_EQ(-1, fresh.GetSoundDevice());
  EXPECT_EQ(nullptr, fresh.GetDevice());
  EXPECT_EQ(nullptr, fresh.GetWindow());
  EXPECT_EQ(nullptr, fresh.GetBackBufferTarget());
  EXPECT_EQ(0, fresh.GetRenderTargetCounter());
  EXPECT_EQ(0, fresh.GetRenderTargets().GetCount());
  // The registry of render targets starts empty but with room for ten.
  EXPECT_EQ(10, fresh.GetRenderTargets().GetCapacity());
  // Frame operations before a device exists do nothing.
  fresh.BeginFrame();
  fresh.EndFrame();
  fresh.DrawRect(0, 0, 1, 1, 0xFFFFFFFF);
  fresh.PumpMessages();
}

// Every value set here differs from the default checked in the test above, so a field that
// CreateDevice forgot to copy would show.
TEST_F(RendererTest, CreateDeviceCopiesSetupAndPresentsAsAsked) {
  VANT_SETUP setup;
  setup.width = 1024;
  setup.height = 768;
  setup.contentWidth = 800;
  setup.contentHeight = 600;
  setup.windowMode = 2;
  setup.vsync = false;
  setup.topmost = true;
  setup.maxAnisotropy = 4;
  setup.frameRateLimit = 30;
  setup.soundDevice = 3;
  ASSERT_TRUE(renderer.CreateDevice(setup));
  EXPECT_EQ(u"", LogText());
  EXPECT_EQ(1024, renderer.GetWidth());
  EXPECT_EQ(768, renderer.GetHeight());
  EXPECT_EQ(800, renderer.GetContentWidth());
  EXPECT_EQ(600, renderer.GetContentHeight());
  EXPECT_EQ(2, renderer.GetWindowMode());
  EXPECT_FALSE(renderer.GetVSync());
  EXPECT_TRUE(renderer.GetTopmost());
  EXPECT_EQ(30, renderer.GetFrameRateLimit());
  EXPECT_EQ(3, renderer.GetSoundDevice());
  // False on a renderer without a device; creation leaves the back buffer current, and that has a
  // depth surface.
  EXPECT_TRUE(renderer.HasDepth());

  const vantGfxPresentParams& p = device->GetOpenParams();
  EXPECT_EQ(1024, p.width);
  EXPECT_EQ(768, p.height);
  EXPECT_TRUE(p.windowed);  // borderless runs the device windowed
  EXPECT_FALSE(p.vsync);
  EXPECT_EQ(0, p.samples);
  EXPECT_EQ(0, p.adapter);
  EXPECT_FALSE(p.softwareVertexProcessing);
  // Both back-buffer formats pass: the last one tested wins; likewise depth.
  EXPECT_EQ(uint32_t(VANT_FMT_A8R8G8B8), p.backBufferFormat);
  EXPECT_EQ(uint32_t(VANT_FMT_D32), p.depthFormat);
  // Anisotropy is the smaller of the setting and the device's limit (16).
  EXPECT_EQ(4u, device->GetDefaultAnisotropy());

  vantRenderTargetBackBuffer* bb = renderer.GetBackBufferTarget();
  ASSERT_NE(nullptr, bb);
  // The back-buffer target wraps the device's own surfaces, hence the comparison of pointers. It
  // has no texture.
  EXPECT_EQ(device->GetBackBuffer(), bb->colorSurface);
  EXPECT_EQ(device->GetBackBufferDepth(), bb->depthSurface);
  EXPECT_EQ(nullptr, bb->GetTexture());
}

// Window mode 1 alone opens the device with windowed false and resets it once; modes 0 and 2 open
// it windowed and never reset it.
TEST_F(RendererTest, OnlyAFullscreenDeviceIsExclusiveAndReset) {
  struct Case {
    int mode;
    bool windowed;
    int resets;
  };
  for (const Case& c : {Case{0, true, 0}, Case{1, false, 1}, Case{2, true, 0}}) {
    vantRenderer r;
    vantNullDevice* d = new vantNullDevice();
    r.SetDevice(d);
    VANT_SETUP setup;
    setup.windowMode = c.mode;
    setup.maxAnisotropy = 64;
    ASSERT_TRUE(r.CreateDevice(setup));
    EXPECT_EQ(c.windowed, d->GetOpenParams().windowed) << c.mode;
    EXPECT_EQ(c.resets, d->GetCallCount(VANT_CALL_RESET)) << c.mode;
    EXPECT_EQ(16u, d->GetDefaultAnisotropy());  // the device's limit is below 64
  }
}

// One set of formats the device refuses, and the pair the renderer must then settle on.
struct FormatChoice {
  std::vector<uint32_t> refusedBackBuffer;
  std::vector<uint32_t> refusedDepth;
  uint32_t backBuffer;
  uint32_t depth;
};

// A later success replaces an earlier one. Back buffers are tried as X8R8G8B8, then A8R8G8B8, so
// refusing the second falls back to the first, while refusing the first changes nothing. The depth
// results fit the order D16, D24X8, D24S8, D32: with D32 and D24S8 refused, D24X8 is the last to
// pass.
TEST_F(RendererTest, LastAcceptedFormatsAreChosen) {
  const FormatChoice cases[] = {
      {{}, {}, VANT_FMT_A8R8G8B8, VANT_FMT_D32},
      {{VANT_FMT_A8R8G8B8}, {VANT_FMT_D32}, VANT_FMT_X8R8G8B8, VANT_FMT_D24S8},
      {{VANT_FMT_X8R8G8B8}, {VANT_FMT_D32, VANT_FMT_D24S8}, VANT_FMT_A8R8G8B8, VANT_FMT_D24X8},
      {{}, {VANT_FMT_D32, VANT_FMT_D24S8, VANT_FMT_D24X8}, VANT_FMT_A8R8G8B8, VANT_FMT_D16},
      {{}, {VANT_FMT_D24X8}, VANT_FMT_A8R8G8B8, VANT_FMT_D32},
  };
  for (const FormatChoice& c : cases) {
    vantRenderer r;
    vantNullDevice* d = new vantNullDevice();
    // The refusals must be in place before CreateDevice, which is where the formats are checked.
    for (uint32_t f : c.refusedBackBuffer) d->SetFormatSupported(VANT_CALL_CHECK_BACK_BUFFER_FORMAT, f, false);
    for (uint32_t f : c.refusedDepth) d->SetFormatSupported(VANT_CALL_CHECK_DEPTH_FORMAT, f, false);
    r.SetDevice(d);
    ASSERT_TRUE(r.CreateDevice(VANT_SETUP()));
    EXPECT_EQ(c.backBuffer, d->GetOpenParams().backBufferFormat);
    EXPECT_EQ(c.depth, d->GetOpenParams().depthFormat);
    // Every candidate is tested, in order, even after one passed.
    const std::vector<vantNullCall> bb = d->GetCalls(VANT_CALL_CHECK_BACK_BUFFER_FORMAT);
    ASSERT_EQ(2u, bb.size());
    EXPECT_EQ(uint32_t(VANT_FMT_X8R8G8B8), bb[0].u[0]);
    EXPECT_EQ(uint32_t(VANT_FMT_A8R8G8B8), bb[1].u[0]);
    // Four depth candidates, all tested whichever of them pass.
    EXPECT_EQ(4, d->GetCallCount(VANT_CALL_CHECK_DEPTH_FORMAT));
  }
}

// One way for CreateDevice to fail. arrange is a plain function pointer, so the lambdas in the
// table cannot capture anything.
struct CreateFailure {
  const char* name;
  void (*arrange)(vantNullDevice*);
  const char16_t* log;
};

// Each failure must make CreateDevice return false, leave exactly one message in the log and
// create no back-buffer target.
TEST_F(RendererTest, CreateDeviceFailuresReportTheirMessage) {
  const CreateFailure cases[] = {
      {"display mode", [](vantNullDevice* d) { d->FailOperation(VANT_CALL_GET_DISPLAY_FORMAT); },
       u"[display] Unable to get adapter display mode\r\n"},
      {"back buffer",
       [](vantNullDevice* d) {
         // Both candidates have to be refused; with one left, creation would go on with that one.
         d->SetFormatSupported(VANT_CALL_CHECK_BACK_BUFFER_FORMAT, VANT_FMT_X8R8G8B8, false);
         d->SetFormatSupported(VANT_CALL_CHECK_BACK_BUFFER_FORMAT, VANT_FMT_A8R8G8B8, false);
       },
       u"[display] Unable to find correct backbuffer format\r\n"},
      {"depth", [](vantNullDevice* d) { d->FailOperation(VANT_CALL_CHECK_DEPTH_FORMAT); },
       u"[display] Unable to find correct depth stencil\r\n"},
      {"open twice",
       [](vantNullDevice* d) {
         // The count of 2 covers both attempts, since the renderer opens a second time after a
         // first failure. With a count of 1 creation succeeds, as the next test shows.
         d->FailOperation(VANT_CALL_OPEN, 2);
         d->SetOpenFailureCode(0x8876086Cu);
       },
       u"[display] Unable to create device: 8876086C\r\n"},
      {"open small code",
       [](vantNullDevice* d) {
         d->FailOperation(VANT_CALL_OPEN);
         // A small code shows the padding: 5 is printed as eight hexadecimal digits, 00000005.
         d->SetOpenFailureCode(5);
       },
       u"[display] Unable to create device: 00000005\r\n"},
  };
  for (const CreateFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is compared whole, so the message of the previous case has to go first.
    g_ErrorLog = kelString();
    vantRenderer r;
    vantNullDevice* d = new vantNullDevice();
    c.arrange(d);
    r.SetDevice(d);
    EXPECT_FALSE(r.CreateDevice(VANT_SETUP()));
    EXPECT_EQ(std::u16string(c.log), LogText());
    EXPECT_EQ(nullptr, r.GetBackBufferTarget());
  }
}

// Only the first open fails. The renderer tries again with software vertex processing, and the
// open parameters read below are those of the second attempt. The recovered failure must leave no
// message.
TEST_F(RendererTest, SecondOpenWithSoftwareVertexProcessingSucceedsSilently) {
  device->FailOperation(VANT_CALL_OPEN, 1);
  ASSERT_TRUE(renderer.CreateDevice(VANT_SETUP()));
  EXPECT_EQ(u"", LogText());
  EXPECT_EQ(2, device->GetCallCount(VANT_CALL_OPEN));
  EXPECT_TRUE(device->GetOpenParams().softwareVertexProcessing);
  EXPECT_NE(nullptr, renderer.GetBackBufferTarget());
}

// The multisampling setting, the sample counts the device refuses, and the count the device must
// be opened with; 0 means no multisampling.
struct SampleChoice {
  int multisampling;
  std::vector<int> refusedSamples;
  int expected;
};

// The last count that passes wins. With 8 refused, 2 and 4 remain and 4 is taken; with 2, 4 and 8
// refused none remains, and the device opens with 0 rather than failing.
TEST_F(RendererTest, MultisamplingTakesTheLastCountBothFormatsAccept) {
  const SampleChoice cases[] = {
      {0, {}, 0},         // setting off: nothing is tested
      {1, {}, 8},         // 2, 4 and 8 pass (6 is refused by default)
      {1, {8}, 4},
      {1, {2, 4, 8}, 0},
  };
  for (const SampleChoice& c : cases) {
    vantRenderer r;
    vantNullDevice* d = new vantNullDevice();
    for (int s : c.refusedSamples) d->SetSampleCountSupported(s, false);
    r.SetDevice(d);
    VANT_SETUP setup;
    setup.multisampling = c.multisampling;
    ASSERT_TRUE(r.CreateDevice(setup));
    EXPECT_EQ(c.expected, d->GetOpenParams().samples);
    // With the setting off, the renderer must not even ask the device about sample counts.
    if (!c.multisampling) {
      EXPECT_EQ(0, d->GetCallCount(VANT_CALL_CHECK_MULTI_SAMPLE));
    }
  }
}

// The back-buffer format accepts 8 samples but the depth format does not, so 4 is the highest
// count that both accept.
TEST_F(RendererTest, MultisamplingNeedsTheDepthFormatToo) {
  // Refuse 8 samples only when asked for the depth format.
  class DepthRefuses8 : public vantNullDevice {
  public:
    bool CheckMultiSample(int adapter, uint32_t format, int samples, bool windowed) override {
      const bool base = vantNullDevice::CheckMultiSample(adapter, format, samples, windowed);
      // Starts from the base answer so that the null device's own refusals, such as 6 samples,
      // stay in force.
      return base && !(vantIsDepthFormat(format) && samples == 8);
    }
  };
  vantRenderer r;
  DepthRefuses8* d = new DepthRefuses8();
  r.SetDevice(d);
  VANT_SETUP setup;
  setup.multisampling = 1;
  ASSERT_TRUE(r.CreateDevice(setup));
  EXPECT_EQ(4, d->GetOpenParams().samples);
}

// When asked for, the first matching adapter is taken, here index 1 although index 2 carries the
// name as well, and the device is opened as a reference device. Without a match, or when not asked
// for, adapter 0 is used and the reference flag stays off.
TEST_F(RendererTest, PerfHUDAdapterIsPreferredOnlyWhenAskedFor) {
  struct Case {
    bool perfHUD;
    std::vector<std::string> adapters;
    int adapter;
    bool reference;
  };
  const Case cases[] = {
      {true, {"Plain", "NVIDIA PerfHUD", "Other PerfHUD"}, 1, true},
      {true, {"Plain", "nvidia perfhud"}, 0, false},  // case-sensitive
      {false, {"Plain", "NVIDIA PerfHUD"}, 0, false},
  };
  for (const Case& c : cases) {
    vantRenderer r;
    vantNullDevice* d = new vantNullDevice();
    d->SetAdapterDescriptions(c.adapters);
    r.SetDevice(d);
    VANT_SETUP setup;
    setup.perfHUD = c.perfHUD;
    ASSERT_TRUE(r.CreateDevice(setup));
    EXPECT_EQ(c.adapter, d->GetOpenParams().adapter);
    EXPECT_EQ(c.reference, d->GetOpenParams().reference);
    // The display mode and format checks ask the chosen adapter.
    EXPECT_EQ(c.adapter, d->GetCalls(VANT_CALL_GET_DISPLAY_FORMAT)[0].i[0]);
  }
}

// The content is scaled by the smaller of the two ratios and centred. For 1280x1024 with 1280x720
// content the scale is 1, leaving (1024 - 720) / 2 = 152 above and a bottom edge of 152 + 720 =
// 872. For 2560x1080 the scale is 1.5, so 1920 columns start at (2560 - 1920) / 2 = 320. For
// 1024x768 content in 1280x720 the scale is 0.9375, giving 960 columns from 160 to 1120.
TEST_F(RendererTest, AspectViewportLetterboxesTheContent) {
  struct Case {
    int width, height, contentWidth, contentHeight;
    vantGfxRect rect;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, {0, 0, 1920, 1080}},
      {1280, 1024, 1280, 720, {0, 152, 1280, 872}},
      {2560, 1080, 1280, 720, {320, 0, 2240, 1080}},
      {1280, 720, 1024, 768, {160, 0, 1120, 720}},
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},
  };
  for (const Case& c : cases) {
    vantRenderer r;
    vantNullDevice* d = new vantNullDevice();
    r.SetDevice(d);
    VANT_SETUP setup;
    setup.width = c.width;
    setup.height = c.height;
    setup.contentWidth = c.contentWidth;
    setup.contentHeight = c.contentHeight;
    ASSERT_TRUE(r.CreateDevice(setup));
    // Drops the calls made during creation, so that exactly the two from SetAspectViewport are
    // left to check.
    d->ClearCalls();
    r.SetAspectViewport();
    const vantGfxRect got = r.GetViewportRect();
    EXPECT_EQ(c.rect.left, got.left) << c.width << "x" << c.height;
    EXPECT_EQ(c.rect.top, got.top) << c.width << "x" << c.height;
    EXPECT_EQ(c.rect.right, got.right) << c.width << "x" << c.height;
    EXPECT_EQ(c.rect.bottom, got.bottom) << c.width << "x" << c.height;
    // Scissor rectangle first, then the viewport, with depth range 0 to 1.
    const std::vector<vantNullCall>& calls = d->GetCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(VANT_CALL_SET_SCISSOR_RECT, calls[0].op);
    EXPECT_EQ(c.rect.left, calls[0].i[0]);
    EXPECT_EQ(c.rect.bottom, calls[0].i[3]);
    EXPECT_EQ(VANT_CALL_SET_VIEWPORT, calls[1].op);
    EXPECT_EQ(c.rect.left, calls[1].i[0]);
    EXPECT_EQ(c.rect.top, calls[1].i[1]);
    // The scissor call records edges, left, top, right and bottom, while the viewport call records
    // a position and a size, hence the subtraction.
    EXPECT_EQ(c.rect.right - c.rect.left, calls[1].i[2]);
    EXPECT_EQ(c.rect.bottom - c.rect.top, calls[1].i[3]);
    EXPECT_EQ(0.0f, calls[1].f[0]);
    EXPECT_EQ(1.0f, calls[1].f[1]);
  }
}

// The 1280x1024 window with the default 1280x720 content starts with a letterboxed viewport from
// 152 to 872. During the frame, between the start and end of the scene, the viewport must be
// widened to the full 0 to 1024, and it stays that way after the frame.
TEST_F(RendererTest, FramesClearThenPresentOverTheFullViewport) {
  VANT_SETUP setup;
  setup.width = 1280;
  setup.height = 1024;
  Create(setup);
  renderer.SetAspectViewport();
  device->ClearCalls();

  renderer.BeginFrame();
  renderer.EndFrame();
  const std::vector<vantNullCall>& calls = device->GetCalls();
  ASSERT_EQ(6u, calls.size());
  EXPECT_EQ(VANT_CALL_CLEAR, calls[0].op);
  EXPECT_EQ(uint32_t(VANT_CLEAR_TARGET | VANT_CLEAR_ZBUFFER), calls[0].u[0]);
  // The clear colour is opaque black, with alpha in the top byte; the depth value checked next is
  // 1, the far end of the viewport's depth range.
  EXPECT_EQ(0xFF000000u, calls[0].u[1]);
  EXPECT_EQ(1.0f, calls[0].f[0]);
  EXPECT_EQ(0, calls[0].i[0]);
  EXPECT_EQ(VANT_CALL_BEGIN_SCENE, calls[1].op);
  EXPECT_EQ(VANT_CALL_SET_SCISSOR_RECT, calls[2].op);
  EXPECT_EQ(VANT_CALL_SET_VIEWPORT, calls[3].op);
  EXPECT_EQ(0, calls[3].i[1]);
  EXPECT_EQ(1024, calls[3].i[3]);
  EXPECT_EQ(VANT_CALL_END_SCENE, calls[4].op);
  EXPECT_EQ(VANT_CALL_PRESENT, calls[5].op);
  EXPECT_EQ(0, renderer.GetViewportRect().top);
  EXPECT_EQ(1024, renderer.GetViewportRect().bottom);

  // Bound to a target without depth, the frame clear leaves depth alone.
  vantRenderTarget2D* target = renderer.GetRenderTarget(Text(u"plain"), 64, 64, VANT_FMT_X8R8G8B8, 0);
  ASSERT_NE(nullptr, target);
  // HasDepth follows the target that is bound, not the back buffer, so binding this one turns it
  // off.
  target->Bind();
  EXPECT_FALSE(renderer.HasDepth());
  device->ClearCalls();
  renderer.BeginFrame();
  // at(0) throws if no clear was recorded, which fails the test instead of reading past an empty
  // list.
  EXPECT_EQ(uint32_t(VANT_CLEAR_TARGET), device->GetCalls(VANT_CALL_CLEAR).at(0).u[0]);
}

// Each coordinate becomes 2 * x - 1: 0.09 gives -0.82 and 0.55 gives 0.1. The vertical axis is
// treated the same way, without a flip, and the colour passes through unchanged. The second
// rectangle checks the extremes, 0 to -1 and 1 to 1.
TEST_F(RendererTest, DrawRectMapsUnitCoordinatesToClipSpace) {
  Create();
  renderer.DrawRect(0.09f, 0.45f, 0.91f, 0.55f, 0xFF404040u);
  renderer.DrawRect(0.0f, 0.0f, 1.0f, 1.0f, 0x80FFFFFFu);
  const std::vector<vantNullCall> draws = device->GetCalls(VANT_CALL_DRAW_FLAT_QUAD);
  ASSERT_EQ(2u, draws.size());
  // Compared with a small tolerance, because values such as 0.45f have no exact binary form.
  EXPECT_FLOAT_EQ(-0.82f, draws[0].f[0]);
  EXPECT_FLOAT_EQ(-0.1f, draws[0].f[1]);
  EXPECT_FLOAT_EQ(0.82f, draws[0].f[2]);
  EXPECT_FLOAT_EQ(0.1f, draws[0].f[3]);
  EXPECT_EQ(0xFF404040u, draws[0].u[0]);
  EXPECT_FLOAT_EQ(-1.0f, draws[1].f[0]);
  EXPECT_FLOAT_EQ(-1.0f, draws[1].f[1]);
  EXPECT_FLOAT_EQ(1.0f, draws[1].f[2]);
  EXPECT_FLOAT_EQ(1.0f, draws[1].f[3]);
  EXPECT_EQ(0x80FFFFFFu, draws[1].u[0]);
}

// The name alone is the key. The size and formats count only on the first request for a name, so a
// caller that needs other ones has to use another name.
TEST_F(RendererTest, RenderTargetsAreSharedByExactName) {
  Create();
  vantRenderTarget2D* a = renderer.GetRenderTarget(Text(u"*rd_001"), 256, 128, VANT_FMT_X8R8G8B8, VANT_FMT_D24X8);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(256, a->GetWidth());
  EXPECT_EQ(128, a->GetHeight());
  EXPECT_NE(nullptr, a->depthSurface);
  // Same name, other size and formats: the first target, unchanged.
  vantRenderTarget2D* again = renderer.GetRenderTarget(Text(u"*rd_001"), 512, 512, VANT_FMT_A8R8G8B8, 0);
  EXPECT_EQ(a, again);
  EXPECT_EQ(256, again->GetWidth());
  EXPECT_EQ(uint32_t(VANT_FMT_X8R8G8B8), again->colorFormat);
  // One texture after two requests shows that the second made nothing on the device.
  EXPECT_EQ(1, device->GetCallCount(VANT_CALL_CREATE_TEXTURE));
  // Names differ by case: two targets.
  vantRenderTarget2D* upper = renderer.GetRenderTarget(Text(u"*RD_001"), 256, 128, VANT_FMT_X8R8G8B8, VANT_FMT_D24X8);
  ASSERT_NE(nullptr, upper);
  EXPECT_NE(a, upper);
  EXPECT_EQ(2, renderer.GetRenderTargets().GetCount());
  // A depth format of 0 makes no depth surface.
  vantRenderTarget2D* flat = renderer.GetRenderTarget(Text(u"flat"), 16, 16, VANT_FMT_A8R8G8B8, 0);
  ASSERT_NE(nullptr, flat);
  EXPECT_EQ(nullptr, flat->depthSurface);
  // The two surfaces are the depth surfaces of the first two targets; the back buffer and its
  // depth are not in this count. Each of the three targets has one texture.
  EXPECT_EQ(2, device->GetLiveSurfaceCount());
  EXPECT_EQ(3, device->GetLiveTextureCount());
}

// Covers a failure in each step of making a target: the colour texture, and the depth surface, by
// which time a texture may already exist and has to be freed again.
TEST_F(RendererTest, TargetThatCannotBeMadeIsNotRegisteredNorReported) {
  Create();
  struct Case {
    vantGfxCall failing;
    uint32_t depthFormat;
  };
  const Case cases[] = {{VANT_CALL_CREATE_TEXTURE, VANT_FMT_D24X8}, {VANT_CALL_CREATE_DEPTH_SURFACE, VANT_FMT_D24S8}};
  for (const Case& c : cases) {
    // The count of 1 limits the failure to this request, so later ones for the same name can
    // succeed.
    device->FailOperation(c.failing, 1);
    EXPECT_EQ(nullptr, renderer.GetRenderTarget(Text(u"broken"), 64, 64, VANT_FMT_X8R8G8B8, c.depthFormat));
    EXPECT_EQ(0, renderer.GetRenderTargets().GetCount());
    // A failed request leaves the log empty, so the null result is the caller's only sign of it.
    EXPECT_EQ(u"", LogText());
    // Whatever was made before the failure went with the deleted target.
    EXPECT_EQ(0, device->GetLiveTextureCount());
    EXPECT_EQ(0, device->GetLiveSurfaceCount());
  }
  // The name is free for a later request that succeeds.
  EXPECT_NE(nullptr, renderer.GetRenderTarget(Text(u"broken"), 64, 64, VANT_FMT_X8R8G8B8, 0));
}

TEST_F(RendererTest, DeleteAndReleaseRenderTargets) {
  Create();
  vantRenderTarget2D* a = renderer.GetRenderTarget(Text(u"a"), 8, 8, VANT_FMT_X8R8G8B8, VANT_FMT_D16);
  vantRenderTarget2D* b = renderer.GetRenderTarget(Text(u"b"), 8, 8, VANT_FMT_X8R8G8B8, 0);
  vantRenderTarget2D* c = renderer.GetRenderTarget(Text(u"c"), 8, 8, VANT_FMT_X8R8G8B8, 0);
  ASSERT_TRUE(a && b && c);

  // Deletes the target as well as its entry, so b must not be used from here on. Removing the
  // middle entry keeps the order of the others: a stays at 0 and c moves from 2 to 1.
  renderer.DeleteRenderTarget(b);
  ASSERT_EQ(2, renderer.GetRenderTargets().GetCount());
  EXPECT_EQ(Text(u"a"), renderer.GetRenderTargets().KeyAt(0));
  EXPECT_EQ(Text(u"c"), renderer.GetRenderTargets().KeyAt(1));
  EXPECT_EQ(2, device->GetLiveTextureCount());

  // Targets the registry does not hold are left alone.
  renderer.DeleteRenderTarget(nullptr);
  // The back-buffer target belongs to the renderer but is not in the registry, so this call must
  // not delete it.
  renderer.DeleteRenderTarget(renderer.GetBackBufferTarget());
  EXPECT_EQ(2, renderer.GetRenderTargets().GetCount());
  EXPECT_NE(nullptr, renderer.GetBackBufferTarget());

  // Deletes a and c too; their pointers are dead after this.
  renderer.ReleaseRenderTargets();
  EXPECT_EQ(0, renderer.GetRenderTargets().GetCount());
  EXPECT_EQ(0, device->GetLiveTextureCount());
  EXPECT_EQ(0, device->GetLiveSurfaceCount());
  // A released name is made afresh.
  EXPECT_NE(nullptr, renderer.GetRenderTarget(Text(u"a"), 8, 8, VANT_FMT_X8R8G8B8, 0));
  EXPECT_EQ(1, device->GetLiveTextureCount());
}

// Returns the value after the increment, so the first result is 1. The counter works without an
// open device.
TEST_F(RendererTest, RenderTargetCounterCountsUp) {
  EXPECT_EQ(1, renderer.IncrementRenderTargetCounter());
  EXPECT_EQ(2, renderer.IncrementRenderTargetCounter());
  EXPECT_EQ(2, renderer.GetRenderTargetCounter());
}

// Destroys a renderer that holds a named target and checks the order in which its parts go.
// Textures and surfaces are destroyed through the device, so the device has to be the last to go.
TEST(RendererDestruction, TargetsGoBeforeTheDevice) {
  // Declared outside the inner block, because the renderer's destructor at the end of that block
  // still writes to it.
  std::vector<std::string> events;
  class LoggingDevice : public vantNullDevice {
  public:
    // A local class cannot reach the test's own variables, so the list comes in as a pointer.
    explicit LoggingDevice(std::vector<std::string>* log) : log(log) {}
    ~LoggingDevice() override { log->push_back("device"); }
    void DestroyTexture(vantGfxTexture* t) override {
      log->push_back("texture");
      vantNullDevice::DestroyTexture(t);
    }
    void DestroySurface(vantGfxSurface* s) override {
      // Tells the back buffer's two surfaces from those of named targets. The comparison comes
      // before the base call, while the surface still exists.
      log->push_back(s == GetBackBuffer() || s == GetBackBufferDepth() ? "back buffer" : "surface");
      vantNullDevice::DestroySurface(s);
    }
    std::vector<std::string>* log;
  };
  {
    vantRenderer renderer;
    renderer.SetDevice(new LoggingDevice(&events));
    ASSERT_TRUE(renderer.CreateDevice(VANT_SETUP()));
    // Depth format 0 gives the target no depth surface, so its destruction shows up as a texture
    // event alone.
    ASSERT_NE(nullptr, renderer.GetRenderTarget(kelString(u"t"), 4, 4, VANT_FMT_X8R8G8B8, 0));
  }
  // The named target (its texture), then the back-buffer target, then the device.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("device", events.back());
  const auto texture = std::find(events.begin(), events.end(), "texture");
  const auto backBuffer = std::find(events.begin(), events.end(), "back buffer");
  ASSERT_NE(events.end(), texture);
  ASSERT_NE(events.end(), backBuffer);
  // find gives the first event of each sort, so this compares when each kind of target started to
  // go.
  EXPECT_LT(texture - events.begin(), backBuffer - events.begin());
  // Exactly one entry shows that the renderer deletes the device it was given once.
  EXPECT_EQ(1, std::count(events.begin(), events.end(), "device"));
}

// The table is checked in both directions, so each name and code must map back to the other.
TEST(RendererFormats, NamesAndCodes) {
  struct Case {
    const char16_t* name;
    uint32_t code;
  };
  const Case table[] = {
      {u"r8g8b8", 20},  {u"a8r8g8b8", 21}, {u"x8r8g8b8", 22}, {u"r32f", 114}, {u"g32r32f", 115},
      {u"a32b32g32r32f", 116}, {u"d24x8", 77}, {u"d24s8", 75}, {u"d16", 80},
  };
  for (const Case& c : table) {
    EXPECT_EQ(c.code, vantRenderer::FormatFromName(kelString(c.name)));
    EXPECT_EQ(kelString(c.name), vantRenderer::FormatName(c.code));
  }
  // Names must match exactly: capitals, a space before or after and the empty string all give 0.
  // So does "d32", although the renderer can choose D32 for its own depth buffer. GetRenderTarget
  // takes the same 0 to mean no depth surface.
  for (const char16_t* unknown : {u"A8R8G8B8", u"", u"d32", u" a8r8g8b8", u"a8r8g8b8 "})
    EXPECT_EQ(0u, vantRenderer::FormatFromName(kelString(unknown)));
  // Codes without a name give the text "unknown" rather than an empty string.
  for (uint32_t code : {0u, 23u, 71u, 0xFFFFFFFFu})
    EXPECT_EQ(kelString(u"unknown"), vantRenderer::FormatName(code));
}

}  // namespace
