#include "resources/RenderTarget.h"

#include <unordered_map>

#include "resources/vantRenderTarget2D.h"

namespace {

// Live RenderTarget resources per render target. Pooled targets are shared by
// every description with the same size, formats and id; the loader deletes a
// target only when its last resource is destroyed.
std::unordered_map<const vantRenderTarget*, int>& ResourceCounts() {
  static std::unordered_map<const vantRenderTarget*, int> counts;
  return counts;
}

}  // namespace

RenderTarget::RenderTarget(vantRenderTarget2D* target)
    : Texture(kelString(u"*RT*"), target ? target->renderer : nullptr),
      renderTarget(target),
      sizeMode(0),
      clearOnFrameStart(false),
      targetName() {
  if (!target) return;
  sourceWidth = width = target->GetWidth();
  sourceHeight = height = target->GetHeight();
  ++ResourceCounts()[target];
}

RenderTarget::~RenderTarget() {
  if (!renderTarget) return;
  auto& counts = ResourceCounts();
  auto it = counts.find(renderTarget);
  if (it != counts.end() && --it->second <= 0) counts.erase(it);
}

vantGfxTexture* RenderTarget::GetTexture() { return renderTarget ? renderTarget->GetTexture() : nullptr; }

int RenderTarget::CountResourcesOver(const vantRenderTarget* target) {
  auto& counts = ResourceCounts();
  auto it = counts.find(target);
  return it == counts.end() ? 0 : it->second;
}
