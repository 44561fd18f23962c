// Loaders, resources and an effect shared by the test plugins. The engine tests
// include this header too, to read the fields of the resources these plugins make.
#pragma once

#include <string>

#include "app/vantErrorLog.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"
#include "foundation/kelZABLibrary.h"
#include "plugin/vantPlugin.h"
#include "resources/vantResource.h"

// A resource that remembers which loader made it and how often it was initialised.
class TestResource : public vantResource {
public:
  TestResource(const char* file, const char16_t* type, vantResource* inner = nullptr)
      : vantResource(kelString(kelUTF8ToUTF16(file).c_str())), type(type), inner(inner) {}
  bool Initialize(IvantResourceManager* /*demo*/, vantRenderer* /*renderer*/) override {
    ++initializeCalls;
    return true;
  }
  char16_t* GetTypeName(char16_t* buffer) override { return CopyTypeName(buffer, type); }

  const char16_t* type;
  vantResource* inner;  // the resource a chained file named (not owned)
  int initializeCalls = 0;
};

// Reads the whole archive entry `name`; false when the archive has none.
inline bool TestReadEntry(IvantResourceManager* demo, const char* name, std::string& bytes) {
  kelZABLibrary* archive = demo->GetArchive();
  const int size = archive->GetEntrySize(name);
  if (size < 0) return false;
  bytes.assign(static_cast<size_t>(size) + 1, '\0');
  if (!archive->ReadEntry(name, &bytes[0])) return false;
  bytes.resize(static_cast<size_t>(size));
  return true;
}

// A loader with a fixed id whose resources are made from archive entries. A
// missing entry fails with its own message in the host's log; an entry reading
// "progress" moves the loading bar to half of the current step while it loads;
// an entry reading "chain:NAME" first asks the demo for the "blob" resource of
// file NAME and fails when it cannot be had; "try:NAME" asks the same and goes
// on without it.
class TestLoader : public vantResourceLoader {
public:
  explicit TestLoader(const char16_t* id) : id(id) {}
  void GetInfo(VANT_RESOURCELOADERINFO* info) override { info->id = vantFUID(id); }
  vantResource* LoadFromFile(const char* name, IvantResourceManager* demo, vantRenderer* renderer) override {
    std::string bytes;
    if (!TestReadEntry(demo, name, bytes)) {
      const std::u16string wide = kelUTF8ToUTF16(name);
      ReportError(*demo->GetErrorLog(), u"[test] No such file: '%s'", wide.c_str());
      return nullptr;
    }
    vantResource* inner = nullptr;
    if (bytes == "progress") {
      demo->SetLoadingProgress(renderer, 0.5f);
    } else if (bytes.compare(0, 6, "chain:") == 0) {
      const std::u16string wanted = kelUTF8ToUTF16(bytes.c_str() + 6);
      inner = demo->GetResource(wanted.c_str(), vantFUID(u"blob"), renderer);
      if (!inner) return nullptr;
    } else if (bytes.compare(0, 4, "try:") == 0) {
      const std::u16string wanted = kelUTF8ToUTF16(bytes.c_str() + 4);
      inner = demo->GetResource(wanted.c_str(), vantFUID(u"blob"), renderer);
    }
    return new TestResource(name, id, inner);
  }
  vantResource* CreateFromDescription(kelXMLNode /*element*/, vantRenderer* /*renderer*/) override { return nullptr; }
  vantResource* CreateDefault(vantRenderer* /*renderer*/) override { return nullptr; }
  bool DestroyResource(vantResource* /*resource*/, vantRenderer* /*renderer*/) override { return true; }
  void WriteDescription(vantResource* /*resource*/, kelXMLNode /*element*/) override {}
  void ExecuteCommand(vantResource* /*resource*/, vantRenderer* /*renderer*/, int /*command*/) override {}

  const char16_t* id;
};

class TestEffect : public vantEffect {
public:
  int Render() override { return 7; }
  void SetDestination(vantResource* /*destination*/) override {}
};

class TestEffectLoader : public vantEffectLoader {
public:
  explicit TestEffectLoader(const char16_t* id) : id(id) {}
  void GetInfo(VANT_EFFECTLOADERINFO* info) override { info->id = vantFUID(id); }
  vantEffect* CreateEffect(vantRenderer* /*renderer*/) override { return new TestEffect; }

  const char16_t* id;
};

// Every plugin keeps a log of the host's calls, read by the tests through the
// export TestCallLog.
#define TEST_CALL_LOG                                           \
  static std::string g_callLog;                                 \
  VANT_PLUGIN_EXPORT const char* TestCallLog() { return g_callLog.c_str(); }
