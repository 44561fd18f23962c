// Resources and render targets against the null device.
#include <gtest/gtest.h>

#include "resources/vantRenderTarget2D.h"
#include "resources/vantRenderTargetBackBuffer.h"
#include "resources/vantResource.h"
#include "TestHelpers.h"

namespace {

// Lets a test choose the text that GetTypeName hands to CopyTypeName, so the copy can be tried
// with a name of any length.
class NamedResource : public vantResource {
public:
  using vantResource::vantResource;
  char16_t* GetTypeName(char16_t* buffer) override { return CopyTypeName(buffer, type); }
  // Borrowed, not copied: the text assigned here must live until the last GetTypeName call, as
  // longType does in the test below.
  const char16_t* type = u"";
};

TEST(Resource, ConstructionTypeNameAndInitialize) {
  NamedResource resource(kelString(u"gfx/logo.png"));
  EXPECT_EQ(Narrow(resource.name), "gfx/logo.png");
  EXPECT_EQ(resource.metadata.GetLength(), 0);
  EXPECT_TRUE(resource.Initialize(nullptr, nullptr));

  // The buffer handed in comes back filled; a 70-unit type keeps 64 units and
  // writes nothing past the buffer.
  char16_t buffer[vantResource::kTypeNameUnits + 1];
  // The array is one unit longer than a type name may be, and the marks show which units a copy
  // has touched.
  for (char16_t& unit : buffer) unit = u'#';
  resource.type = u"texture";
  EXPECT_EQ(resource.GetTypeName(buffer), buffer);
  EXPECT_EQ(Narrow(buffer), "texture");
  const std::u16string longType(70, u'x');
  resource.type = longType.c_str();
  // Marked again because the short name has already overwritten the first units, and the check
  // needs a known value in unit 64.
  for (char16_t& unit : buffer) unit = u'#';
  resource.GetTypeName(buffer);
  // Read with an explicit length: a name that fills all 64 units gets no terminator, so Narrow
  // would run on past them.
  EXPECT_EQ(std::u16string(buffer, 64), std::u16string(64, u'x'));
  EXPECT_EQ(buffer[64], u'#');
}

TEST(RenderTarget2D, CreateMakesTextureDepthAndColourSurface) {
  NullRenderer null;
  ASSERT_TRUE(null.created);
  struct Case {
    uint32_t depthFormat;
    bool hasDepth;
  } cases[] = {{VANT_FMT_D24X8, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depthFormat);
    {
      // The inner block ends the target's life before the live counts are read, while the device
      // still exists to be asked.
      vantRenderTarget2D target(&null.renderer);
      ASSERT_TRUE(target.Create(320, 200, VANT_FMT_A8R8G8B8, c.depthFormat));
      ASSERT_NE(target.GetTexture(), nullptr);
      EXPECT_EQ(target.GetTexture(), target.texture);
      EXPECT_TRUE(target.texture->renderTarget);
      EXPECT_GT(target.texture->mipLevels, 1);  // a full chain
      ASSERT_NE(target.colorSurface, nullptr);
      EXPECT_EQ(target.colorSurface->texture, target.texture);
      // A depth format of 0 asks for no depth surface, and Create still succeeds.
      EXPECT_EQ(target.depthSurface != nullptr, c.hasDepth);
      EXPECT_EQ(target.GetWidth(), 320);
      EXPECT_EQ(target.GetHeight(), 200);
      EXPECT_EQ(target.colorFormat, uint32_t(VANT_FMT_A8R8G8B8));
      EXPECT_EQ(target.depthFormat, c.depthFormat);
      EXPECT_EQ(target.GetKind(), VANT_RENDERTARGET_2D);
    }
    EXPECT_EQ(null.device->GetLiveTextureCount(), 0);
    EXPECT_EQ(null.device->GetLiveSurfaceCount(), 0);
  }
}

TEST(RenderTarget2D, CreateFailsWhenTheDeviceRefuses) {
  NullRenderer null;
  {
    vantRenderTarget2D target(&null.renderer);
    // Arms one refusal. Create asks for the texture first, so a refusal here ends it before any
    // depth surface is requested.
    null.device->FailOperation(VANT_CALL_CREATE_TEXTURE, 1);
    EXPECT_FALSE(target.Create(64, 64, VANT_FMT_A8R8G8B8, VANT_FMT_D24X8));
    EXPECT_EQ(target.texture, nullptr);
    EXPECT_EQ(null.device->GetCallCount(VANT_CALL_CREATE_DEPTH_SURFACE), 0);
  }
  {
    vantRenderTarget2D target(&null.renderer);
    // Here the texture already exists when Create fails, so a false result does not mean that the
    // target holds nothing.
    null.device->FailOperation(VANT_CALL_CREATE_DEPTH_SURFACE, 1);
    EXPECT_FALSE(target.Create(64, 64, VANT_FMT_A8R8G8B8, VANT_FMT_D24X8));
    EXPECT_NE(target.texture, nullptr);  // kept until the target is deleted
    EXPECT_EQ(target.depthSurface, nullptr);
  }
  // Read after both blocks, so it also proves that the destructor frees the texture left by the
  // half-finished Create.
  EXPECT_EQ(null.device->GetLiveTextureCount(), 0);
}

TEST(RenderTarget2D, BindSetsSurfacesAndHasDepth) {
  NullRenderer null;
  vantRenderTarget2D withDepth(&null.renderer);
  vantRenderTarget2D without(&null.renderer);
  ASSERT_TRUE(withDepth.Create(128, 64, VANT_FMT_X8R8G8B8, VANT_FMT_D24S8));
  ASSERT_TRUE(without.Create(128, 64, VANT_FMT_X8R8G8B8, 0));

  // Bound first so that a depth surface is attached; otherwise the null check after the second
  // bind would pass without anything being detached.
  withDepth.Bind();
  EXPECT_EQ(null.device->GetColorTarget(), withDepth.colorSurface);
  EXPECT_EQ(null.device->GetDepthTarget(), withDepth.depthSurface);
  EXPECT_TRUE(null.renderer.HasDepth());

  // A target without depth detaches the depth surface and clears the flag;
  // Activate binds whatever its argument.
  without.Activate(12345);
  EXPECT_EQ(null.device->GetColorTarget(), without.colorSurface);
  EXPECT_EQ(null.device->GetDepthTarget(), nullptr);
  EXPECT_FALSE(null.renderer.HasDepth());
}

TEST(RenderTarget2D, ViewportCoversTheWholeTarget) {
  NullRenderer null;
  vantRenderTarget2D target(&null.renderer);
  ASSERT_TRUE(target.Create(300, 100, VANT_FMT_A8R8G8B8, 0));
  // Drops the calls made by Create, so that the two calls counted below come from SetViewport
  // alone.
  null.device->ClearCalls();
  target.SetViewport();
  const auto& calls = null.device->GetCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, VANT_CALL_SET_SCISSOR_RECT);  // scissor first
  EXPECT_EQ(calls[1].op, VANT_CALL_SET_VIEWPORT);
  const vantGfxRect scissor = null.device->GetScissorRect();
  EXPECT_EQ(scissor.left, 0);
  EXPECT_EQ(scissor.top, 0);
  // The scissor holds edges and the viewport holds sizes; the numbers agree here because both
  // start at 0, 0.
  EXPECT_EQ(scissor.right, 300);
  EXPECT_EQ(scissor.bottom, 100);
  const vantGfxViewport viewport = null.device->GetViewport();
  EXPECT_EQ(viewport.x, 0);
  EXPECT_EQ(viewport.y, 0);
  EXPECT_EQ(viewport.width, 300);
  EXPECT_EQ(viewport.height, 100);
  EXPECT_EQ(viewport.minZ, 0.0f);
  EXPECT_EQ(viewport.maxZ, 1.0f);
}

TEST(RenderTargetBackBuffer, SizeFollowsTheContentAspect) {
  // The width is the back buffer's and the height is width * contentHeight / contentWidth. For
  // 1024 x 768 content on a width of 1280 that is 1280 * 768 / 1024 = 960, more than the 720 rows
  // of the back buffer.
  struct Case {
    int width, height, contentWidth, contentHeight, expectWidth, expectHeight;
  } cases[] = {
      {1280, 720, 1280, 720, 1280, 720},
      {1280, 720, 1024, 768, 1280, 960},  // the height follows the content, not the back buffer
      {1920, 1080, 1280, 720, 1920, 1080},
      {1280, 1024, 1280, 720, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.contentWidth << "x" << c.contentHeight << " on " << c.width);
    NullRenderer null(c.width, c.height, c.contentWidth, c.contentHeight);
    ASSERT_TRUE(null.created);
    vantRenderTargetBackBuffer* target = null.renderer.GetBackBufferTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetWidth(), c.expectWidth);
    EXPECT_EQ(target->GetHeight(), c.expectHeight);
  }
  // A degenerate content size gives no height instead of an undefined conversion.
  EXPECT_EQ(vantRenderTargetBackBuffer::ContentHeight(1280, 1280, 0), 0);
  // The content width is the divisor of that formula, so a zero has to be caught before dividing.
  EXPECT_EQ(vantRenderTargetBackBuffer::ContentHeight(1280, 0, 720), 0);
}

TEST(RenderTargetBackBuffer, KindSurfacesBindAndViewport) {
  // The content size keeps its default of 1280 x 720, which leaves spare rows on this taller back
  // buffer.
  NullRenderer null(1280, 1024);
  vantRenderTargetBackBuffer* target = null.renderer.GetBackBufferTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetKind(), VANT_RENDERTARGET_BACKBUFFER);
  // The back buffer has surfaces but no texture, so callers of GetTexture must expect null from
  // this kind of target.
  EXPECT_EQ(target->GetTexture(), nullptr);
  EXPECT_EQ(target->colorSurface, null.device->GetBackBuffer());
  EXPECT_EQ(target->depthSurface, null.device->GetBackBufferDepth());

  // Cleared first so that the flag checked below must have been set by Bind and not left over from
  // device creation.
  null.renderer.SetHasDepth(false);
  target->Bind();
  EXPECT_EQ(null.device->GetColorTarget(), null.device->GetBackBuffer());
  EXPECT_EQ(null.device->GetDepthTarget(), null.device->GetBackBufferDepth());
  EXPECT_EQ(null.renderer.HasDepth(), null.device->GetBackBufferDepth() != nullptr);

  // The letterboxed content viewport: 1280 x 720 at row 152 of a 1280 x 1024 back buffer.
  target->SetViewport();
  const vantGfxViewport viewport = null.device->GetViewport();
  EXPECT_EQ(viewport.x, 0);
  // The spare rows are split evenly: (1024 - 720) / 2 = 152.
  EXPECT_EQ(viewport.y, 152);
  EXPECT_EQ(viewport.width, 1280);
  EXPECT_EQ(viewport.height, 720);
}

}  // namespace
