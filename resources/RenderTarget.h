// RenderTarget: a resource over a render target owned by the renderer (a
// pooled 2D target, or the back buffer). Frame rendering reads renderTarget and
// clearOnFrameStart directly.
#pragma once

#include "foundation/kelLayout.h"
#include "foundation/kelString.h"
#include "resources/Texture.h"

class vantRenderTarget;
class vantRenderTarget2D;

class RenderTarget : public Texture {
public:
  // Named "*RT*", over `target` (not owned): sourceWidth = width = its GetWidth,
  // sourceHeight = height = its GetHeight; sizeMode 0, no clearing, no target name.
  explicit RenderTarget(vantRenderTarget2D* target);
  // Frees targetName, then as Texture; the render target is left alone.
  ~RenderTarget() override;
  // The render target's colour texture (null for the back buffer).
  vantGfxTexture* GetTexture() override;

  // Number of live RenderTarget resources over `target`.
  static int CountResourcesOver(const vantRenderTarget* target);

  vantRenderTarget* renderTarget;  // owned by the renderer
  int sizeMode;                    // 0 "WxH", 1 "demo", 2 "demo/2", 3 "demo/4", 4 "demo*2", 5 "demo*4"
  bool clearOnFrameStart;          // cleared at the start of every frame
  kelString targetName;            // the renderer's registry name of the target
};

KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(RenderTarget, 128, 8);
KEL_LAYOUT_FIELD(RenderTarget, renderTarget, 88, 8);
KEL_LAYOUT_FIELD(RenderTarget, sizeMode, 96, 4);
KEL_LAYOUT_FIELD(RenderTarget, clearOnFrameStart, 100, 1);
KEL_LAYOUT_FIELD(RenderTarget, targetName, 104, 24);
KEL_LAYOUT_END
