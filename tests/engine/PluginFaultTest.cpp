// Plugin code that throws: each call into a plugin turns the exception into the
// failure its return value would give, with one line carrying the exception's
// text right before that failure's usual messages.
#include <cstdlib>

#include "tests/engine/EngineFixture.h"

namespace {

// Every kind of plugin call the demo makes: the plugin's exports, its resource
// loader (also for a dynamic) and resource, its effect loader and effect.
const std::string kFaultyDemo = Demo(
    "<plugin file='f.so'/><resource loaderfuid='faulty' index='0' file='r'/>"
    "<effect index='0' name='e' effectfuid='faulty.fx'/><dynamic index='0' type='faulty'/>"
    "<node index='0' type='effect' effectid='0'/><node index='1' type='output'/>"
    "<nodeconnection index='0' source='0' target='1' targetinput='x'/>");

class PluginFaultTest : public EngineTest {
protected:
  void TearDown() override {
    unsetenv("VANT_TEST_FAULT");
    EngineTest::TearDown();
  }
  bool LoadFaulty(const std::string& fault) {
    setenv("VANT_TEST_FAULT", fault.c_str(), 1);
    return LoadDemo(WriteArchive(kFaultyDemo, {{"f.so", "@plugin:faulty"}, {"r", "r"}}));
  }
};

TEST_F(PluginFaultTest, AThrowDuringLoadingFailsAsItsReturnValueWouldWithTheReasonFirst) {
  struct Case {
    const char* call;
    std::vector<std::string> chain;  // after the throw line; empty: the load succeeds
  };
  const std::string plugins = "[demo] Unable to load demo plugins";
  const std::string graph = "[demo] Unable to load initialize demo node graph";
  const std::vector<Case> cases = {
      {"version", {"[demo] Plugin library 'f.so' is the wrong runtime version", "[demo] Unable to load plugin: 'f.so'", plugins}},
      // A count that throws counts nothing: the loader is never registered.
      {"count",
       {"[demo] No resource loader is registered as 'faulty'; registered: 'texture'",
        "[demo] Resource-loader for plugin missing: 'faulty'", "[demo] Unable to enumerate demo resources"}},
      {"loader", {"[demo] Plugin library 'f.so' gave no resource loader 0", "[demo] Unable to load plugin: 'f.so'", plugins}},
      {"info", {"[demo] Plugin library 'f.so' gave no resource loader 0", "[demo] Unable to load plugin: 'f.so'", plugins}},
      {"load", {"[demo] Initial resource loading for plugin failed: 'r'", "[demo] Unable to load demo resources"}},
      {"resinit", {}},  // its result is not looked at
      {"create", {"[demo] Effect loading for plugin failed: 'faulty.fx'", "[demo] Unable to load demo effects"}},
      {"dynamic", {"[demo] Unable to allocate dynamic 0", "[demo] Unable to load dynamic resources"}},
      {"declare", {"[demo] Unable to populate effect inputs: 'e'", graph}},
      {"init", {"[demo] Effect initialization for effect failed: 'e'", graph}},
      {"finalize", {"[demo] Resource finalization for effect failed: 'e'", graph}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    g_ErrorLog = kelString();
    demo.reset(new vantDemo);
    EXPECT_EQ(LoadFaulty(std::string(c.call) + ":throw"), c.chain.empty());
    std::vector<std::string> expected = {"[demo] Plugin code threw: faulty plugin: " + std::string(c.call) + " gave up"};
    expected.insert(expected.end(), c.chain.begin(), c.chain.end());
    EXPECT_EQ(ErrorLines(), expected);
  }
  // The plugin's loaders that were registered go with the demo, its library too.
  demo.reset();
  EXPECT_EQ(LoadedFrom("/proc/self/fd"), 0);
}

TEST_F(PluginFaultTest, AThrowThatIsNoStandardExceptionIsNamedSo) {
  EXPECT_FALSE(LoadFaulty("init:other"));
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "[demo] Plugin code threw an exception that is not a std::exception",
                              "[demo] Effect initialization for effect failed: 'e'",
                              "[demo] Unable to load initialize demo node graph"}));
}

// Render and SetDestination are called every frame and their results are not
// looked at: the demo plays on and the log gets one line, not one per frame.
TEST_F(PluginFaultTest, AThrowWhileDrawingIsReportedOnceAndPlayingGoesOn) {
  for (const char* call : {"render", "destination"}) {
    SCOPED_TRACE(call);
    g_ErrorLog = kelString();
    demo.reset(new vantDemo);
    ASSERT_TRUE(LoadFaulty(std::string(call) + ":throw"));
    for (int t = 0; t < 5; ++t) demo->RenderFrame(static_cast<float>(t * 100), renderer.get());
    EXPECT_EQ(ErrorLines(),
              (std::vector<std::string>{"[demo] Plugin code threw: faulty plugin: " + std::string(call) + " gave up"}));
  }
}

}  // namespace
