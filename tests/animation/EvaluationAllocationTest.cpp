// GetValue and IsActive run for every parameter in every frame: they must not
// allocate. Counts every operator new of the test program while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
#include "vantXMLTestDocument.h"

namespace {
long g_allocations = 0;
}  // namespace

// The replacements pair malloc with free; GCC cannot see that and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(EvaluationAllocation, GetValueAndIsActiveAllocateNothing) {
  vantXMLTestDocument doc(
      u"<effect>"
      u"<parameter type='simplespline'>"
      u"  <clip start='0' length='1000'>"
      u"    <point time='0' value='0' interpolation='linear'/><point time='200' value='1' interpolation='fast'/>"
      u"    <point time='400' value='3' interpolation='slow'/><point time='600' value='2' interpolation='smooth'/>"
      u"    <point time='800' value='5'/>"
      u"  </clip>"
      u"  <clip start='1500' length='500'/>"
      u"</parameter>"
      u"<parameter type='static'><static value='4'/></parameter>"
      u"</effect>");
  vantParameterBinding spline(1.0f);
  spline.SetType(kelString(u"simplespline"));
  spline.ReadXML(doc.Element(u"effect").GetChild(u"parameter", 0));
  vantParameterBinding constant(1.0f);
  constant.SetType(kelString(u"static"));
  constant.ReadXML(doc.Element(u"effect").GetChild(u"parameter", 1));
  vantParameterBinding missing(1.0f);
  missing.SetType(kelString(u"unknown"));

  const long before = g_allocations;
  float sum = 0.0f;
  int active = 0;
  for (float t = -100.0f; t <= 2100.0f; t += 25.0f) {
    for (const vantParameterBinding* binding : {&spline, &constant, &missing}) {
      sum += binding->GetValue(t);
      active += binding->IsActive(t) ? 1 : 0;
      sum += binding->GetParameter() ? binding->GetParameter()->GetValue(t) : 0.0f;
    }
  }
  const long during = g_allocations - before;
  EXPECT_EQ(0, during);
  EXPECT_GT(active, 0);  // the loop did evaluate the clips
  EXPECT_GT(sum, 0.0f);

  // The counter does see allocations: the read above made some.
  const long check = g_allocations;
  vantParameterBinding another(0.0f);
  EXPECT_GT(g_allocations, check);
}

}  // namespace
