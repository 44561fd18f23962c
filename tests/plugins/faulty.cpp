// Resource loader "faulty" and effect loader "faulty.fx", which fail in the call
// that the environment names: VANT_TEST_FAULT=CALL:KIND, where CALL is one of
// version, count, loader, info, load, resinit, create, dynamic, declare, init,
// finalize, destination, render, release, and KIND is "throw" (a std::runtime_error),
// "other" (an int), "segv" (a write to an unmapped page), "abort", "exitN"
// (exit(N)), "hang" (sleeps for good), "thread-segv" or "thread-overflow" (a
// thread of the plugin's own that faults, or overflows its stack, while the
// call waits for it). With VANT_TEST_FAULT_FILE set, the first line of that
// file gives CALL:KIND instead, read at every call, so that a test can mend the
// plugin while the player runs. "slow" takes 200 ms and goes on. The effect
// has one parameter, "p", and one resource input, "image".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/plugins/TestLoaders.h"

namespace {

// Deep enough to pass any thread's stack; the volatile buffer keeps every frame.
int Recurse(int depth) {
  if (depth < 0) return 0;  // never: keeps the compiler from calling it endless
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

std::string FaultWanted() {
  if (const char* file = std::getenv("VANT_TEST_FAULT_FILE")) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  }
  const char* fault = std::getenv("VANT_TEST_FAULT");
  return fault ? fault : "";
}

void Fault(const char* call) {
  const std::string fault = FaultWanted();
  const size_t colon = fault.find(':');
  if (colon == std::string::npos || fault.compare(0, colon, call) != 0) return;
  const std::string kind = fault.substr(colon + 1);
  if (kind.compare(0, 4, "exit") == 0) std::exit(std::atoi(kind.c_str() + 4));
  if (kind == "slow") {
    usleep(200 * 1000);
    return;
  }
  if (kind == "hang")
    for (;;) pause();
  if (kind == "thread-segv" || kind == "thread-overflow") {
    std::thread worker([kind] {
      if (kind == "thread-overflow") Recurse(0);
      volatile uintptr_t address = 64;
      *reinterpret_cast<volatile int*>(address) = 1;
    });
    worker.join();
    return;
  }
  if (kind == "throw") throw std::runtime_error(std::string("faulty plugin: ") + call + " gave up");
  if (kind == "other") throw 42;
  if (kind == "segv") {
    // Not null: the undefined-behaviour sanitizer would stop at a null store
    // before the processor faults. Nothing is mapped at page 0.
    // The address goes through a volatile so GCC cannot see a constant pointer
    // (it warns of an access outside an object of size 0 and -Werror stops the build).
    volatile uintptr_t address = 64;
    volatile int* nowhere = reinterpret_cast<volatile int*>(address);
    *nowhere = 1;
  }
  if (kind == "abort") std::abort();
}

class FaultyResource : public TestResource {
public:
  explicit FaultyResource(const char* file) : TestResource(file, u"faulty") {}
  bool Initialize(IvantResourceManager* demo, vantRenderer* renderer) override {
    Fault("resinit");
    return TestResource::Initialize(demo, renderer);
  }
};

class FaultyLoader : public TestLoader {
public:
  FaultyLoader() : TestLoader(u"faulty") {}
  void GetInfo(VANT_RESOURCELOADERINFO* info) override {
    Fault("info");
    TestLoader::GetInfo(info);
  }
  vantResource* LoadFromFile(const char* name, IvantResourceManager* /*demo*/, vantRenderer* /*renderer*/) override {
    Fault("load");
    return new FaultyResource(name);
  }
  vantResource* CreateFromDescription(kelXMLNode /*element*/, vantRenderer* /*renderer*/) override {
    Fault("dynamic");
    return new TestResource("dynamic", u"faulty");
  }
};

class FaultyEffect : public vantEffect {
public:
  void DeclareInputs(IvantEffectInputManager* container) override {
    Fault("declare");
    container->AddParameterInput(u"p", 0.0f, &p);
    container->AddResourceInput(u"image", vantFUID(u"texture"));
  }
  int Initialize() override {
    Fault("init");
    return 0;
  }
  bool FinalizeResources(IvantEffectInputManager* /*container*/) override {
    Fault("finalize");
    return true;
  }
  int Render() override {
    Fault("render");
    return 0;
  }
  void SetDestination(vantResource* /*destination*/) override { Fault("destination"); }
  void Release() override { Fault("release"); }

  float p = 0.0f;  // the parameter "p"
};

class FaultyEffectLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override {
    info->id = vantFUID(u"faulty.fx");
    info->alwaysRender = 1;  // so that Render is called every frame
  }
  vantEffect* CreateEffect(vantRenderer* /*renderer*/) override {
    Fault("create");
    return new FaultyEffect;
  }
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() {
  Fault("version");
  return VANT_RUNTIME_VERSION;
}
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() {
  Fault("count");
  return 1;
}
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) {
  Fault("loader");
  return new FaultyLoader;
}
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return new FaultyEffectLoader; }
