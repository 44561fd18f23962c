// Resource and dynamic nodes must name a resource or dynamic that was loaded,
// as effect nodes must name a loaded effect: a dangling one stops the load.
#include "tests/engine/GraphTestSupport.h"

namespace {

TEST_F(GraphTest, NodesNamingNothingLoadedStopTheLoad) {
  const std::string stage = "[demo] Unable to load initialize demo node graph";
  const std::string base = "<resource loaderfuid='box' index='4' file='r.bin'/>" + EffectXML(1, "E", "rec") +
                           TextureDynamic(7, false) + "<node index='0' type='output'/>" + NodeXML(1, "effect", 1) +
                           LinkXML(0, 1, 0);
  struct Case {
    std::string nodes;
    std::vector<std::string> log;  // empty: the load succeeds
  };
  const std::vector<Case> cases = {
      {NodeXML(2, "resource", 4) + NodeXML(3, "dynamic", 7) + LinkXML(1, 2, 1) + LinkXML(2, 3, 1, "aux"), {}},
      {NodeXML(2, "resource", 5) + LinkXML(1, 2, 1), {"[demo] Node 2 names resource 5, which was never loaded", stage}},
      // Unconnected, and with an id no table can hold.
      {NodeXML(9, "resource", -1), {"[demo] Node 9 names resource -1, which was never loaded", stage}},
      {NodeXML(3, "dynamic", 4) + LinkXML(2, 3, 1), {"[demo] Node 3 names dynamic 4, which was never loaded", stage}},
      {NodeXML(3, "dynamic", 2147483647), {"[demo] Node 3 names dynamic 2147483647, which was never loaded", stage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    Reset();
    EXPECT_EQ(LoadGraph(base + c.nodes), c.log.empty());
    EXPECT_EQ(ErrorLines(), c.log);
  }
}

}  // namespace
