// IvantResourceManager: the demo as resource loaders see it.
//
// All eleven virtual operations and their order are part of the plugin boundary.
// Loaders use the first five; the others are the host's own. There is no
// destructor slot: plugins never delete the demo.
#pragma once

#include "foundation/kelString.h"
#include "plugin/vantFUID.h"

class kelXMLNode;
class kelZABLibrary;
class vantRenderer;
class vantResource;

class IvantResourceManager {
public:
  // The program's error log; append lines with ReportError.
  virtual kelString* GetErrorLog() = 0;
  // The demo's archive; read data files with its GetEntrySize and ReadEntry.
  virtual kelZABLibrary* GetArchive() = 0;
  // The resource made from archive file `name` by loader `loaderId`, loading it
  // when needed; null when it cannot be had.
  virtual vantResource* GetResource(const char16_t* name, vantFUID loaderId, vantRenderer* renderer) = 0;
  // Moves the loading bar to progress p (0 to 1) of the current loading step.
  virtual void SetLoadingProgress(vantRenderer* renderer, float p) = 0;
  // Always 1.
  virtual int ReturnOne() = 0;

  // Host operations.
  virtual bool LoadPlugin(kelString file, kelString debug) = 0;
  virtual bool LoadResources(kelXMLNode demo, vantRenderer* renderer) = 0;
  virtual void ShowLoadingScreen(vantRenderer* renderer, float progress) = 0;
  virtual void RenderFrame(float time, vantRenderer* renderer) = 0;
  virtual void Precache(float time, vantRenderer* renderer) = 0;
  virtual int RenderEffect(int effect, vantRenderer* renderer) = 0;
};
