// The demo as a resource loader sees it: an archive and an error log (the
// player's own unless the test gives one). Everything else does nothing.
#pragma once

#include "app/vantErrorLog.h"
#include "foundation/kelXMLNode.h"
#include "foundation/kelZABLibrary.h"
#include "plugin/IvantResourceManager.h"

class TestManager : public IvantResourceManager {
public:
  explicit TestManager(kelZABLibrary* archive, kelString* errorLog = &g_ErrorLog)
      : archive(archive), errorLog(errorLog) {}
  kelString* GetErrorLog() override { return errorLog; }
  kelZABLibrary* GetArchive() override { return archive; }
  vantResource* GetResource(const char16_t*, vantFUID, vantRenderer*) override { return nullptr; }
  void SetLoadingProgress(vantRenderer*, float) override {}
  int ReturnOne() override { return 1; }
  bool LoadPlugin(kelString, kelString) override { return false; }
  bool LoadResources(kelXMLNode, vantRenderer*) override { return false; }
  void ShowLoadingScreen(vantRenderer*, float) override {}
  void RenderFrame(float, vantRenderer*) override {}
  void Precache(float, vantRenderer*) override {}
  int RenderEffect(int, vantRenderer*) override { return 0; }

private:
  kelZABLibrary* archive;
  kelString* errorLog;
};
