// vantEffectLoader: the interface of a plugin's effect loader, and the record it
// fills to describe itself.
//
// The order of the virtual operations is part of the plugin boundary. Like
// resource loaders, effect loaders are freed with the global operator delete
// without a destructor call.
#pragma once

#include <cstdint>

#include "foundation/kelLayout.h"
#include "plugin/vantFUID.h"

class vantEffect;
class vantRenderer;

// What an effect loader reports about itself: its id, and whether its effects are
// drawn in every frame. The host zeroes the record before each GetInfo call.
struct VANT_EFFECTLOADERINFO {
  VANT_EFFECTLOADERINFO() : id(), alwaysRender(0) {}

  vantFUID id;
  uint8_t alwaysRender;  // non-zero: render every frame
};

class vantEffectLoader {
public:
  // Fills `info`.
  virtual void GetInfo(VANT_EFFECTLOADERINFO* info) = 0;
  // Makes a new effect object; null on failure. The host owns the result.
  virtual vantEffect* CreateEffect(vantRenderer* renderer) = 0;
};

// 131 bytes of fields and one of padding.
KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(VANT_EFFECTLOADERINFO, 132, 2);
KEL_LAYOUT_FIELD(VANT_EFFECTLOADERINFO, id, 0, 130);
KEL_LAYOUT_FIELD(VANT_EFFECTLOADERINFO, alwaysRender, 130, 1);
KEL_LAYOUT_SIZE(vantEffectLoader, 8, 8);
KEL_LAYOUT_END
