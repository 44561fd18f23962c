// The node graph: loading nodes and connections, output numbers, the
// initialisation of effects, and the graphs that are refused while loading.
#include "tests/engine/GraphTestSupport.h"

namespace {

// The output node takes index 0, so a link built with target 0 in the graphs below feeds the
// output node, and effect nodes are numbered from 1.
const std::string kOut = "<node index='0' type='output'/>";

// Calls LoadNodes directly after ReadProperties instead of running a whole demo load. The ids in
// the body can therefore name effects, dynamics and resources that the document never describes,
// and the nodes are still read.
TEST_F(EngineTest, NodesAndConnectionsAreReadByKind) {
  const std::string body =
      "<node index='1' type='resource' resourceid='5' effectid='9' x='10' y='-20'/>"
      "<node index='2' type='Effect' effectid='9'/>"
      "<node index='3' type='dynamic' dynamicid='8' resourceid='5'/>"
      "<node index='4' type='output' effectid='9'/>"
      "<node index='5' type='effect' effectid='1'/>"
      "<node index='5' type='effect' effectid='2'/>"
      "<nodeconnection index='7' source='1' target='5' targetinput=' tex '/>"
      "<nodeconnection index='8' source='5' target='4'/>";
  ASSERT_TRUE(demo->ReadProperties(WriteArchive(Demo(body)).c_str()));
  EXPECT_TRUE(demo->LoadNodes(kelXMLNode::GetRoot(demo->GetDocument()).GetChild(u"demo")));

  struct Expected {
    int index, type, x, y, id;
  };
  // An id comes only from the attribute that belongs to the node's kind: node 1 carries resourceid
  // 5 and effectid 9 and keeps 5, while the output node ignores its effectid and keeps 0. Kinds
  // are matched with case, so 'Effect' becomes VANT_NODE_OTHER with id 0. Missing x and y read as
  // 0.
  const Expected expected[] = {
      {1, VANT_NODE_RESOURCE, 10, -20, 5}, {2, VANT_NODE_OTHER, 0, 0, 0}, {3, VANT_NODE_DYNAMIC, 0, 0, 8},
      {4, VANT_NODE_OUTPUT, 0, 0, 0},      {5, VANT_NODE_EFFECT, 0, 0, 2},
  };
  auto& nodes = demo->GetNodes();
  // The body holds six node elements but index 5 appears twice. The later element replaces the
  // earlier one, which leaves five entries and id 2 for node 5.
  ASSERT_EQ(nodes.GetCount(), 5);
  for (int i = 0; i < 5; ++i) {
    const VANT_NODE& node = nodes.ValueAt(i);
    const Expected& e = expected[i];
    EXPECT_EQ(nodes.KeyAt(i), e.index);
    EXPECT_EQ(node.index, e.index);
    EXPECT_EQ(node.type, e.type) << e.index;
    EXPECT_EQ(node.x, e.x);
    EXPECT_EQ(node.y, e.y);
    EXPECT_EQ(node.id, e.id) << e.index;
  }
  auto& connections = demo->GetConnections();
  ASSERT_EQ(connections.GetCount(), 2);
  EXPECT_EQ(connections.ValueAt(0).source, 1);
  EXPECT_EQ(connections.ValueAt(0).target, 5);
  // Input names are kept exactly as written, including the surrounding spaces. A connection
  // without the attribute gets an empty name.
  EXPECT_EQ(connections.ValueAt(0).targetinput, kelString(u" tex "));
  EXPECT_EQ(connections.ValueAt(1).index, 8);
  EXPECT_EQ(connections.ValueAt(1).targetinput.GetLength(), 0);
}

// Output numbers, and the `id` attributes appended to the `output` elements
// when the outputs are made.
TEST_F(GraphTest, EffectOutputsAreNumberedUpstreamFromTheOutputNode) {
  struct Case {
    const char* what;
    std::string graph;
    std::vector<std::pair<int, int>> numbers;  // node -> number, in store order
    std::vector<std::string> outputIds;        // first `id` of each effect's output element
  };
  const std::string out = TextureOutput(false);
  // E3 is the effect linked to the output node in the chain and fan-in cases. It gets no number
  // there, and its output element gets no id.
  const std::string three = EffectXML(1, "E1", "rec", out) + EffectXML(2, "E2", "rec", out) +
                            EffectXML(3, "E3", "rec", out) + kOut + NodeXML(1, "effect", 1) +
                            NodeXML(2, "effect", 2) + NodeXML(3, "effect", 3);
  // In the chain, walking up from the output node reaches E2 first and gives it 1, then E1 gets 0.
  // In the fan-in, E1 and E2 feed the same effect and so need different numbers: E2 gets 1 and E1
  // gets 2. In the last case the output node is present but nothing links to it, so the number
  // store stays empty although E1's output element still receives id 0.
  const std::vector<Case> cases = {
      {"chain E1 -> E2 -> E3 -> output", three + LinkXML(0, 1, 2) + LinkXML(1, 2, 3) + LinkXML(2, 3, 0),
       {{2, 1}, {1, 0}},
       {"0", "1", ""}},
      {"fan-in E1, E2 -> E3 -> output", three + LinkXML(0, 1, 3) + LinkXML(1, 2, 3) + LinkXML(2, 3, 0),
       {{2, 1}, {1, 2}},
       {"2", "1", ""}},
      {"an id the description gives stays first",
       EffectXML(1, "E1", "rec", TextureOutput(false, " id='9'")) + EffectXML(2, "E2", "rec") + kOut +
           NodeXML(1, "effect", 1) + NodeXML(2, "effect", 2) + LinkXML(0, 1, 2) + LinkXML(1, 2, 0),
       {{1, 1}},
       {"9", ""}},
      {"no output node: nothing is numbered",
       three + LinkXML(0, 1, 2) + LinkXML(1, 2, 3), {}, {"0", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new demo, since the number store and the document belong to it, and an
    // empty error log, so that a failure message comes from this case.
    Reset();
    ASSERT_TRUE(LoadGraph(c.graph)) << (ErrorLines().empty() ? "" : ErrorLines().back());
    std::vector<std::pair<int, int>> numbers;
    const auto& store = demo->GetOutputNumbers();
    for (int i = 0; i < store.GetCount(); ++i) numbers.push_back({store.KeyAt(i), store.ValueAt(i)});
    EXPECT_EQ(numbers, c.numbers);
    const kelXMLNode description = kelXMLNode::GetRoot(demo->GetDocument()).GetChild(u"demo");
    for (size_t i = 0; i < c.outputIds.size(); ++i) {
      // Effects are picked by position in the document, so position 0 is E1. GetAttribute returns
      // the first id when there are two, which is why the description's 9 hides the appended
      // number. An effect without an output element reads as empty.
      const kelString id = description.GetChild(u"effect", static_cast<int>(i)).GetChild(u"output").GetAttribute(u"id");
      EXPECT_EQ(kelUTF16ToUTF8(id.GetText()), c.outputIds[i]) << "effect " << i;
    }
  }
}

TEST_F(GraphTest, OnlyEffectsThatFeedSomethingAreInitialisedOnceWithTheirBar) {
  // No connections: nothing initialised, the stage's bar shows 0.8 and 1.
  ASSERT_TRUE(LoadGraph(EffectXML(1, "E1", "rec") + kOut + NodeXML(1, "effect", 1)));
  EXPECT_EQ(Trace({"declare", "initialize"}), "");
  std::vector<float> bar = BarValues();
  // The iterator arithmetic below needs at least three values. Only the tail is compared, so
  // whatever the bar showed earlier in the load does not matter.
  ASSERT_GE(bar.size(), 3u);
  ExpectBar(std::vector<float>(bar.end() - 3, bar.end()), {0.8f, 1.0f, 1.0f});

  // E2 feeds nothing; E1 feeds two nodes and is initialised at its first connection.
  Reset();
  // E2 has a node and an incoming link but no outgoing one, so it must be absent from the trace.
  // E1's second link must not initialise it again, and its finalize shows "none" because E1 has no
  // output element.
  ASSERT_TRUE(LoadGraph(EffectXML(1, "E1", "rec.plain") + EffectXML(2, "E2", "rec") + kOut +
                        NodeXML(1, "effect", 1) + NodeXML(2, "effect", 2) + LinkXML(0, 1, 0) + LinkXML(1, 1, 2)));
  // rec.plain declares nothing and so settles in one pass.
  EXPECT_EQ(Trace({"declare", "initialize", "finalize"}), "E1.declare E1.initialize E1.finalize:none");
  bar = BarValues();
  ASSERT_GE(bar.size(), 4u);
  // One more 0.8 than in the load without connections.
  ExpectBar(std::vector<float>(bar.end() - 4, bar.end()), {0.8f, 0.8f, 1.0f, 1.0f});
}

TEST_F(GraphTest, UndeclaredInputNamesAreBoundAllTheSame) {
  ASSERT_TRUE(LoadGraph(EffectXML(1, "E1", "rec.plain", TextureOutput(false)) + EffectXML(2, "E2", "rec") + kOut +
                        NodeXML(1, "effect", 1) + NodeXML(2, "effect", 2) + LinkXML(0, 1, 2, "other") +
                        LinkXML(1, 2, 0)));
  // The link names "other", and E1's output is bound under that name even though the effect does
  // not declare it. The input "in" stays null because no link names it.
  EXPECT_EQ(ResourceName(Container(2)->GetInputResource(u"other")), "out1");
  EXPECT_EQ(Container(2)->GetInputResource(u"in"), nullptr);
}

TEST_F(GraphTest, FailingAndRefusedGraphsStopTheLoadWithTheirMessages) {
  // A failing step logs its own message first and the stage that gave up logs last. Effect indices
  // are checked while effects load, so those cases end with the effects message, whereas node and
  // connection faults end with the node graph message.
  const std::string stage = "[demo] Unable to load initialize demo node graph";
  const std::string effects = "[demo] Unable to load demo effects";
  const std::string oneToOut = kOut + NodeXML(1, "effect", 1) + LinkXML(0, 1, 0);
  struct Case {
    std::string graph;
    std::vector<std::string> log;  // empty: the load succeeds
  };
  // The longer cycle runs 1 -> 5 -> 2 -> 1 through a dynamic node, so cycles are found across node
  // kinds and not just between effects. The connection named is the one that completes the loop.
  // Index 4095 is the last one allowed, which makes 4096 and -1 the nearest refused values.
  const std::vector<Case> cases = {
      {EffectXML(1, "G", "rec.grow") + oneToOut,
       {"[demo] Initialization stuck in an infinite loop at effect: 'rec.grow'",
        "[demo] Unable to populate effect inputs: 'G'", stage}},
      {EffectXML(1, "I", "rec.initfail") + oneToOut, {"[demo] Effect initialization for effect failed: 'I'", stage}},
      {EffectXML(1, "I", "rec.init2") + oneToOut, {}},
      {EffectXML(1, "F", "rec.finalfail") + oneToOut, {"[demo] Resource finalization for effect failed: 'F'", stage}},
      {EffectXML(1, "L", "rec.lost", TextureOutput(false)) + EffectXML(2, "T", "rec") + kOut +
           NodeXML(1, "effect", 1) + NodeXML(2, "effect", 2) + LinkXML(0, 1, 2) + LinkXML(1, 2, 0),
       {"[demo] No resource loader is registered as 'lost'; registered: 'texture', 'box'",
        "[demo] Resource loader not found: 'lost'", "[demo] Effect XML loading for plugin failed: 'rec'",
        "[demo] Unable to populate effect inputs: 'T'", stage}},
      // Refused before anything is numbered or initialised.
      {EffectXML(1, "E", "rec") + oneToOut + LinkXML(3, 9, 1),
       {"[demo] Connection 3 names node 9, which does not exist", stage}},
      {EffectXML(1, "E", "rec") + oneToOut + LinkXML(3, 1, -4),
       {"[demo] Connection 3 names node -4, which does not exist", stage}},
      {EffectXML(1, "E", "rec") + oneToOut + NodeXML(2, "effect", 6),
       {"[demo] Node 2 names effect 6, which was never loaded", stage}},
      {EffectXML(1, "E", "rec") + oneToOut + LinkXML(1, 1, 1),
       {"[demo] Connection 1 closes a cycle in the node graph", stage}},
      {EffectXML(1, "E", "rec") + EffectXML(2, "F", "rec") + TextureDynamic(3, false) + oneToOut +
           NodeXML(2, "effect", 2) + NodeXML(5, "dynamic", 3) + LinkXML(1, 1, 5) + LinkXML(2, 5, 2) + LinkXML(4, 2, 1),
       {"[demo] Connection 4 closes a cycle in the node graph", stage}},
      {EffectXML(1, "E", "rec") + oneToOut + NodeXML(4096, "output"),
       {"[demo] Node 4096 has an index outside 0 to 4095", stage}},
      {EffectXML(1, "E", "rec") + oneToOut + NodeXML(-1, "resource"),
       {"[demo] Node -1 has an index outside 0 to 4095", stage}},
      {EffectXML(4096, "Big", "rec") + oneToOut, {"[demo] Effect 'Big' has index 4096, outside 0 to 4095", effects}},
      {EffectXML(-1, "Neg", "rec") + oneToOut, {"[demo] Effect 'Neg' has index -1, outside 0 to 4095", effects}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graph);
    Reset();
    EXPECT_EQ(LoadGraph(c.graph), c.log.empty());
    // The whole log is compared in order, so an extra or repeated message fails the case as well.
    EXPECT_EQ(ErrorLines(), c.log);
  }

  // The endless declaration gives up after exactly 100 calls.
  Reset();
  // The first case above also runs rec.grow, so the exact count below relies on the recorder's log
  // starting empty for this load.
  ASSERT_FALSE(LoadGraph(EffectXML(1, "G", "rec.grow") + oneToOut));
  int declarations = 0;
  for (const RecordedCall& call : Calls()) declarations += call.op == "declare";
  EXPECT_EQ(declarations, 100);
}

// 4096 nodes in one chain: 4095 effects ping-ponging between the numbers 0 and 1.
TEST_F(GraphTest, TheLongestChainLoadsAndRenders) {
  // Effects take nodes 1 to 4095 and node 0 is the output, which fills every slot. Each effect
  // links to the next one, and the last links back to node 0.
  std::string body = kOut;
  for (int i = 1; i < vantDemo::kGraphSlots; ++i) {
    body += EffectXML(i, "E", "rec.box", "<output/>") + NodeXML(i, "effect", i);
    body += LinkXML(i, i, i + 1 < vantDemo::kGraphSlots ? i + 1 : 0);
  }
  ASSERT_TRUE(LoadGraph(body)) << (ErrorLines().empty() ? "" : ErrorLines().back());
  const auto& numbers = demo->GetOutputNumbers();
  // Two slots go without a number: the output node and the effect that feeds it directly.
  ASSERT_EQ(numbers.GetCount(), vantDemo::kGraphSlots - 2);
  for (int i = 0; i < numbers.GetCount(); ++i) {
    const int node = numbers.KeyAt(i);
    // Numbers alternate going upstream from the last numbered node: 4094 gets 1, 4093 gets 0, and
    // so on down to node 1, which gets 0.
    EXPECT_EQ(numbers.ValueAt(i), (vantDemo::kGraphSlots - 2 - node) % 2 == 0 ? 1 : 0) << node;
  }
  // Find gives a position in the store, not the number itself. The match shows that the number
  // assigned to the node reached the resource made for its output. The cast relies on rec.box
  // producing a BoxResource.
  EXPECT_EQ(static_cast<BoxResource*>(Container(1)->GetOutput())->id, numbers.ValueAt(numbers.Find(1)));
  // Drops the calls logged during loading, so that the trace below covers this frame alone.
  Calls().clear();
  demo->RenderFrame(0.0f, renderer.get());
  EXPECT_EQ(Trace({"render"}), "");
}

// Stacked diamonds have 2^40 paths to the output node; numbering them would
// never end, so the graph is refused.
TEST_F(GraphTest, AGraphWithTooManyPathsIsRefused) {
  std::string body = kOut;
  int next = 1, link = 0;
  int join = 0;  // the node the next diamond feeds
  // Each level adds a diamond in which top feeds a and b, and both feed join. This doubles the
  // paths to the output node: 2 from the first top, 4 from the second, 2^40 from the last. With
  // 120 nodes and no cycle, the graph passes the index and cycle checks, so only the path limit
  // can refuse it.
  for (int level = 0; level < 40; ++level) {
    const int a = next++, b = next++, top = next++;
    // Nodes of kind "other" refer to no effect, so the graph needs no effect elements and is not
    // refused for naming one that was never loaded.
    body += NodeXML(a, "other") + NodeXML(b, "other") + NodeXML(top, "other");
    body += LinkXML(link, a, join) + LinkXML(link + 1, b, join) + LinkXML(link + 2, top, a) + LinkXML(link + 3, top, b);
    link += 4;
    // The next diamond feeds this one's top: level 0 uses nodes 1, 2 and 3, and nodes 4 and 5 of
    // level 1 then link to 3.
    join = top;
  }
  EXPECT_FALSE(LoadGraph(body));
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "[demo] The node graph has too many paths to the output node to number its effects",
                              "[demo] Unable to load initialize demo node graph"}));
}

}  // namespace
