// The effect container on its own: slots, bound inputs, parameters from the
// description, output creation and what its destruction releases.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/vantErrorLog.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"
#include "plugin/vantEffect.h"
#include "plugin/vantResourceLoader.h"
#include "resources/vantEffectContainer.h"
#include "resources/vantResource.h"

namespace {

// A resource that notes its destruction in a shared log.
class NotedResource : public vantResource {
public:
  NotedResource(std::vector<std::string>* log, const char* tag)
      : vantResource(kelString(u"noted")), log(log), tag(tag) {}
  ~NotedResource() override {
    if (log) log->push_back(std::string("~") + tag);
  }
  char16_t* GetTypeName(char16_t* buffer) override { return CopyTypeName(buffer, u"noted"); }
  std::vector<std::string>* log;
  std::string tag;
};

class NotedEffect : public vantEffect {
public:
  explicit NotedEffect(std::vector<std::string>* log) : log(log) {}
  ~NotedEffect() override { log->push_back("~effect"); }
  int Render() override { return 0; }
  void SetDestination(vantResource* /*destination*/) override {}
  std::vector<std::string>* log;
};

// Logs what it is asked to make; CreateFromDescription names the element by its `tag`.
class NotedLoader : public vantResourceLoader {
public:
  void GetInfo(VANT_RESOURCELOADERINFO* /*info*/) override {}
  vantResource* LoadFromFile(const char*, IvantResourceManager*, vantRenderer*) override { return nullptr; }
  vantResource* CreateFromDescription(kelXMLNode element, vantRenderer* /*renderer*/) override {
    const std::string tag = kelUTF16ToUTF8(element.GetAttribute(u"tag").GetText());
    log.push_back("describe " + tag);
    return returnNull ? nullptr : new NotedResource(&log, tag.c_str());
  }
  vantResource* CreateDefault(vantRenderer* /*renderer*/) override {
    log.push_back("default");
    return returnNull ? nullptr : new NotedResource(&log, "default");
  }
  bool DestroyResource(vantResource* resource, vantRenderer* /*renderer*/) override {
    log.push_back("destroy " + static_cast<NotedResource*>(resource)->tag);
    return true;
  }
  void WriteDescription(vantResource*, kelXMLNode) override {}
  void ExecuteCommand(vantResource*, vantRenderer*, int) override {}

  std::vector<std::string> log;
  bool returnNull = false;
};

// A parsed document that lives as long as the test.
struct Document {
  explicit Document(const char16_t* text) : document(kelXMLNode::CreateDocument()) {
    EXPECT_TRUE(kelXMLNode::LoadText(document, text));
  }
  ~Document() { kelXMLNode::DeleteDocument(document); }
  kelXMLNode Top() const { return kelXMLNode::GetRoot(document).GetChildAt(0); }
  pugi::xml_document* document;
};

TEST(EffectContainerTest, SlotsAndBoundInputs) {
  vantEffectContainer container;
  float first = 0.0f, second = 0.0f, spaced = 0.0f;
  container.AddParameterInput(u"p", 2.5f, &first);
  EXPECT_EQ(first, 2.5f);  // at once, before any description is read
  // The same name replaces the slot: its binding and its target.
  container.AddParameterInput(u"p", 4.0f, &second);
  container.AddParameterInput(u" p", 1.0f, &spaced);  // parameter names are not trimmed
  EXPECT_EQ(container.GetParameterSlotCount(), 2);
  first = second = 0.0f;
  EXPECT_FALSE(container.UpdateParameters(0.0f));
  EXPECT_EQ(first, 0.0f);
  EXPECT_EQ(second, 4.0f);
  EXPECT_EQ(spaced, 1.0f);

  // Input names are trimmed; a later declaration replaces the record.
  const std::u16string long70(70, u't');
  container.AddResourceInput(u"in", vantFUID(u"texture"));
  container.AddResourceInput(u" \tin\n", vantFUID(long70.c_str()));
  ASSERT_EQ(container.GetInputSlotCount(), 1);
  EXPECT_EQ(container.GetInputSlots().KeyAt(0), kelString(u"in"));
  const VANT_INPUTSLOT& slot = container.GetInputSlots().ValueAt(0);
  EXPECT_EQ(slot.reserved0, 0);
  EXPECT_EQ(std::u16string(slot.type.GetText()), long70.substr(0, 64));
  EXPECT_EQ(slot.reserved1, -1);

  // Bindings are found by their exact, untrimmed name; a later one replaces.
  NotedResource a(nullptr, "a"), b(nullptr, "b");
  EXPECT_EQ(container.GetInputResource(u"in"), nullptr);
  container.BindInput(kelString(u" in "), &a);
  EXPECT_EQ(container.GetInputResource(u"in"), nullptr);
  EXPECT_EQ(container.GetInputResource(u" in "), &a);
  container.BindInput(kelString(u" in "), &b);
  EXPECT_EQ(container.GetInputResource(u" in "), &b);

  container.SetOutputType(vantFUID(long70.c_str()));
  EXPECT_EQ(std::u16string(container.GetOutputType().GetText()), long70.substr(0, 64));

  container.ClearInputSlots();
  container.ClearParameterSlots();
  EXPECT_EQ(container.GetInputSlotCount(), 0);
  EXPECT_EQ(container.GetInputSlots().GetCapacity(), 1);
  EXPECT_EQ(container.GetParameterSlotCount(), 0);
  EXPECT_EQ(container.GetInputResource(u" in "), &b);  // bindings outlive the slots
}

TEST(EffectContainerTest, ParametersComeFromTheDescriptionAndDriveTheTargets) {
  const Document description(
      u"<effect>"
      u"<parameter name='nobody' type='static'><static value='99'/></parameter>"
      u"<parameter name='s' type='simplespline'><clip start='0' length='1000'>"
      u"<point time='0' value='3' interpolation='linear'/><point time='1000' value='5'/></clip></parameter>"
      u"<parameter name='z' type='static'/>"
      u"<parameter name='k' type='static'><static value='7.5'/></parameter>"
      u"<parameter name='u' type='curvy'/>"
      u"<parameter name='late' type='simplespline'><clip start='500' length='100'>"
      u"<point time='0' value='9'/></clip></parameter>"
      u"</effect>");
  vantEffectContainer container;
  float s = 0, z = 0, k = 0, u = 0, late = 0;
  container.AddParameterInput(u"s", 1.0f, &s);
  container.AddParameterInput(u"z", 2.0f, &z);
  container.AddParameterInput(u"k", 3.0f, &k);
  container.AddParameterInput(u"u", 4.0f, &u);
  container.AddParameterInput(u"late", 6.0f, &late);
  EXPECT_TRUE(container.LoadParameters(description.Top()));
  EXPECT_EQ(container.GetParameterSlotCount(), 5);

  // After loading every target holds its value at time 0. A static parameter
  // without a value is 0; an unknown type keeps the declared default.
  EXPECT_EQ(s, 3.0f);
  EXPECT_EQ(z, 0.0f);
  EXPECT_EQ(k, 7.5f);
  EXPECT_EQ(u, 4.0f);
  EXPECT_EQ(late, 0.0f);

  // Every slot is written, also after an active one.
  struct Frame {
    float time;
    bool changed;
    float s, late;
  };
  const Frame frames[] = {{250, true, 3.5f, 0.0f}, {550, true, 4.1f, 9.0f}, {600, true, 4.2f, 0.0f},
                          {1000, false, 0.0f, 0.0f}};
  // The same through the bindings and through a plan (behind another
  // container's parameters, as the frame walk lays them out).
  VANT_PARAMETERPLAN plan;
  vantEffectContainer before;
  float other = 0;
  before.AddParameterInput(u"s", 1.0f, &other);
  before.LoadParameters(description.Top());
  before.AppendToPlan(&plan);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "planned" : "bindings");
    if (pass) container.AppendToPlan(&plan);
    for (const Frame& f : frames) {
      SCOPED_TRACE(f.time);
      k = u = 0;
      EXPECT_EQ(container.UpdateParameters(f.time), f.changed);
      EXPECT_FLOAT_EQ(s, f.s);
      EXPECT_EQ(late, f.late);
      EXPECT_EQ(k, 7.5f);
      EXPECT_EQ(u, 4.0f);
    }
  }
  EXPECT_EQ(container.GetParameterEndTime(), 1000u);
}

// A plan keeps each spline's last segment as one range of times and makes the
// value from it while the time stays inside; that must give the very floats,
// and the same activity, that the bindings give, at the segments' and clips'
// edges too (a key, the float before and after it), forwards, backwards and
// jumping, whatever the clips' layout.
TEST(EffectContainerTest, APlanGivesTheBindingsValuesAtEveryTime) {
  const Document description(
      u"<effect>"
      // Every curve in turn, back to back clips, a gap, and a hold at the end.
      u"<parameter name='a' type='simplespline'>"
      u"<clip start='0' length='400'><point time='0' value='1' interpolation='linear'/>"
      u"<point time='100' value='-2' interpolation='fast'/><point time='200' value='3' interpolation='slow'/>"
      u"<point time='300' value='0.5' interpolation='smooth'/><point time='350' value='7'/></clip>"
      u"<clip start='400' length='100'><point time='50' value='4' interpolation='smooth'/>"
      u"<point time='90' value='-4'/></clip>"
      u"<clip start='700' length='300'><point time='0' value='2' interpolation='hold'/>"
      u"<point time='100' value='9' interpolation='linear'/><point time='100' value='5' interpolation='linear'/>"
      u"<point time='250' value='1'/></clip></parameter>"
      // Overlapping clips (searched from the first) and points out of order.
      u"<parameter name='b' type='simplespline'>"
      u"<clip start='100' length='600'><point time='0' value='1' interpolation='linear'/>"
      u"<point time='500' value='6'/></clip>"
      u"<clip start='0' length='300'><point time='200' value='3' interpolation='slow'/>"
      u"<point time='50' value='8' interpolation='linear'/><point time='250' value='2'/></clip></parameter>"
      // A static value, and a clip before time 0.
      u"<parameter name='c' type='static'><static value='0.25'/></parameter>"
      u"<parameter name='d' type='simplespline'><clip start='-300' length='450'>"
      u"<point time='0' value='-1' interpolation='smooth'/><point time='300' value='1' interpolation='fast'/>"
      u"<point time='400' value='2'/></clip></parameter>"
      u"</effect>");
  std::vector<float> times;
  for (float t = -400.0f; t <= 1100.0f; t += 6.9444f) times.push_back(t);
  for (float t = 1100.0f; t >= -400.0f; t -= 13.7f) times.push_back(t);
  for (int edge : {-300, 0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 490, 500, 600, 700, 800, 950, 1000}) {
    const float key = static_cast<float>(edge);
    for (float t : {std::nextafter(key, -INFINITY), key, std::nextafter(key, INFINITY), key, 37.0f})
      times.push_back(t);
  }
  for (int i = 0; i < 500; ++i) times.push_back(static_cast<float>((i * 7919) % 1500 - 400) + 0.5f);

  const char16_t* const names[] = {u"a", u"b", u"c", u"d"};
  float bound[4] = {}, planned[4] = {};
  vantEffectContainer byBinding, byPlan;
  for (int i = 0; i < 4; ++i) {
    byBinding.AddParameterInput(names[i], 0.0f, &bound[i]);
    byPlan.AddParameterInput(names[i], 0.0f, &planned[i]);
  }
  byBinding.LoadParameters(description.Top());
  byPlan.LoadParameters(description.Top());
  VANT_PARAMETERPLAN plan;
  byPlan.AppendToPlan(&plan);
  for (float t : times) {
    SCOPED_TRACE(t);
    EXPECT_EQ(byPlan.UpdateParameters(t), byBinding.UpdateParameters(t));
    for (int i = 0; i < 4; ++i)  // bit for bit: the same float, or both NaN
      EXPECT_TRUE(std::memcmp(&planned[i], &bound[i], sizeof(float)) == 0) << "parameter " << i << ": "
                                                                             << planned[i] << " against " << bound[i];
  }

  // Declaring a parameter again leaves the plan, marked stale, and the
  // container evaluates through its bindings (the replaced one is gone).
  EXPECT_FALSE(plan.stale);
  float again = 0.0f;
  byPlan.AddParameterInput(u"a", 0.0f, &again);
  byPlan.LoadParameters(description.Top());
  EXPECT_TRUE(plan.stale);
  byPlan.UpdateParameters(250.0f);
  byBinding.UpdateParameters(250.0f);
  EXPECT_EQ(again, bound[0]);
}

TEST(EffectContainerTest, OutputsAreMadeThroughTheLoaderOfTheOutputType) {
  const Document description(
      u"<effect><output tag='first'/><output tag='second'/><parameter name='x'/></effect>");
  const Document bare(u"<effect><parameter name='x'/></effect>");
  NotedLoader loader;
  kelDictionary<vantFUID, vantResourceLoader*> loaders;
  loaders.Set(vantFUID(u"box"), &loader);

  vantEffectContainer container;
  container.SetOutputType(vantFUID(u"box"));
  // The first `output` child, then again (the old output goes first), the
  // loader's default without an element, and nothing for an element without `output`.
  ASSERT_TRUE(container.CreateOutput(loaders, nullptr, description.Top()));
  ASSERT_NE(container.GetOutput(), nullptr);
  ASSERT_TRUE(container.CreateOutput(loaders, nullptr, description.Top()));
  ASSERT_TRUE(container.CreateOutput(loaders, nullptr, kelXMLNode()));
  ASSERT_TRUE(container.CreateOutput(loaders, nullptr, bare.Top()));
  EXPECT_EQ(container.GetOutput(), nullptr);
  EXPECT_EQ(loader.log, (std::vector<std::string>{"describe first", "destroy first", "~first", "describe first",
                                                  "destroy first", "~first", "default", "destroy default",
                                                  "~default"}));

  // A loader that makes nothing is not a failure; a missing loader is.
  loader.returnNull = true;
  g_ErrorLog = kelString();
  EXPECT_TRUE(container.CreateOutput(loaders, nullptr, description.Top()));
  EXPECT_EQ(container.GetOutput(), nullptr);
  EXPECT_EQ(g_ErrorLog.GetLength(), 0);
  container.SetOutputType(vantFUID(u"nobody"));
  EXPECT_FALSE(container.CreateOutput(loaders, nullptr, description.Top()));
  EXPECT_FALSE(container.CreateOutput(loaders, nullptr, kelXMLNode()));
  EXPECT_EQ(kelUTF16ToUTF8(g_ErrorLog.GetText()),
            "[demo] No resource loader is registered as 'nobody'; registered: 'box'\r\n"
            "[demo] Resource loader not found: 'nobody'\r\n"
            "[demo] No resource loader is registered as 'nobody'; registered: 'box'\r\n"
            "[demo] Resource loader not found: 'nobody'\r\n");
  EXPECT_EQ(loaders.GetCount(), 1);  // the failed look-ups added nothing
  g_ErrorLog = kelString();
}

TEST(EffectContainerTest, DestructionReleasesTheEffectThenTheOutputButNoBoundInput) {
  std::vector<std::string> log;
  NotedLoader loader;
  kelDictionary<vantFUID, vantResourceLoader*> loaders;
  loaders.Set(vantFUID(u"box"), &loader);
  NotedResource input(&log, "input");
  {
    vantEffectContainer container;
    container.SetEffect(new NotedEffect(&log), vantFUID(u"fx"), kelString(u"name"), true);
    container.SetOutputType(vantFUID(u"box"));
    ASSERT_TRUE(container.CreateOutput(loaders, nullptr, kelXMLNode()));
    static_cast<NotedResource*>(container.GetOutput())->log = &log;
    float value = 0.0f;
    container.AddParameterInput(u"p", 1.0f, &value);
    container.BindInput(kelString(u"in"), &input);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"~effect", "~default"}));
}

}  // namespace
