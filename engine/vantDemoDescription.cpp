// The demo description (vant.xml), its properties and the load pipeline.
#include <string>
#include <vector>

#include "animation/vantSplineLane.h"
#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "resources/RenderTarget.h"
#include "resources/vantRenderTargetBackBuffer.h"

bool vantDemo::LoadDescription(const char16_t* archivePath) {
  // The archive reader takes any length of path; a path cut to a fixed buffer
  // could name a different file.
  const std::string path = kelUTF16ToUTF8(archivePath ? archivePath : u"");
  archive.Open(path.c_str());  // a failed open shows as the failed read below

  const int size = archive.GetEntrySize("vant.xml");
  // Checked before anything is inflated: the parsed document takes several times
  // the text, and an archive may pack hundreds of megabytes of blanks into a few
  // hundred kilobytes.
  if (size > 0 && static_cast<uint64_t>(size) > descriptionLimit) {
    const std::u16string bytesText = kelUTF8ToUTF16(std::to_string(size).c_str());
    const std::u16string limitText = kelUTF8ToUTF16(std::to_string(descriptionLimit).c_str());
    ReportError(g_ErrorLog, u"[demo] The description 'vant.xml' is %s bytes, more than the %s bytes a description may hold",
                bytesText.c_str(), limitText.c_str());
    ReportError(g_ErrorLog, u"[demo] Unable to load 'vant.xml'");
    return false;
  }
  std::vector<char> bytes(size > 0 ? static_cast<size_t>(size) + 1 : 1, 0);
  if (size < 0 || !archive.ReadEntry("vant.xml", bytes.data())) {
    ReportError(g_ErrorLog, u"[demo] Unable to load 'vant.xml'");
    return false;
  }
  kelString text;
  text.FromUTF8(bytes.data(), size);
  return kelXMLNode::LoadText(document, text.GetText());
}

bool vantDemo::ReadProperties(const char16_t* archivePath) {
  if (!LoadDescription(archivePath)) {
    ReportError(g_ErrorLog, u"[demo] Unable to load main demo XML");
    return false;
  }
  ParseProperties(kelXMLNode::GetRoot(document).GetChild(u"demo"));
  return true;
}

bool vantDemo::ParseProperties(kelXMLNode demo) {
  const kelXMLNode properties = demo.GetChild(u"properties");
  demoName = properties.GetAttribute(u"demoname");
  loadingPicture = properties.GetAttribute(u"loadingpic");
  musicFile = properties.GetAttribute(u"music");
  musicOffset = 0;
  properties.GetAttributeInt(u"musicoffset", musicOffset);

  // Each value is written only when it was scanned, so "800" changes the width alone.
  const kelString resolution = properties.GetAttribute(u"resolution");
  int w = width, h = height;
  const int scanned = ScanTextNumbers(resolution.GetText(), u"%dx%d", &w, &h);
  if (scanned >= 1) width = w;
  if (scanned >= 2) height = h;
  return true;
}

bool vantDemo::LoadMusic() {
  if (!musicPlayer.Reload(musicFile, &archive, musicOffset)) {
    ReportError(g_ErrorLog, u"[demo] Loading music failed");
    return false;
  }
  return true;
}

bool vantDemo::LoadSplineLanes(kelXMLNode demo) { return vantReadSplineLanes(demo, splineLanes); }

bool vantDemo::Load(const char16_t* archivePath, vantRenderer* renderer) {
  // The demo's own output: the back buffer as a render-target resource.
  delete outputResource;
  outputResource = new RenderTarget(renderer->GetBackBufferTarget());

  const kelXMLNode root = kelXMLNode::GetRoot(document);
  if (root.CountChildren(u"demo") == 0 && !ReadProperties(archivePath)) {
    ReportError(g_ErrorLog, u"[demo] Unable to preload demo");
    return false;
  }
  const kelXMLNode demo = kelXMLNode::GetRoot(document).GetChild(u"demo");

  ShowLoadingScreen(renderer, 0.0f);
  if (!LoadMusic()) {
    ReportError(g_ErrorLog, u"[demo] Unable to load demo sound");
    return false;
  }
  rhythm.ReadXML(demo);
  if (!LoadPlugins(demo)) {
    ReportError(g_ErrorLog, u"[demo] Unable to load demo plugins");
    return false;
  }
  if (!EnumerateResources(demo)) {
    ReportError(g_ErrorLog, u"[demo] Unable to enumerate demo resources");
    return false;
  }
  IvantResourceManager* self = this;  // the initial loading goes through the virtual slot
  if (!self->LoadResources(demo, renderer)) {
    ReportError(g_ErrorLog, u"[demo] Unable to load demo resources");
    return false;
  }
  if (!LoadEffects(demo, renderer)) {
    ReportError(g_ErrorLog, u"[demo] Unable to load demo effects");
    return false;
  }
  if (!LoadSplineLanes(demo)) {
    ReportError(g_ErrorLog, u"[demo] Unable to load spline lanes");
    return false;
  }
  if (!LoadDynamics(demo, renderer)) {
    ReportError(g_ErrorLog, u"[demo] Unable to load dynamic resources");
    return false;
  }
  LoadNodes(demo);
  if (!InitializeNodeGraph(demo, renderer)) {
    ReportError(g_ErrorLog, u"[demo] Unable to load initialize demo node graph");
    return false;
  }
  ShowLoadingScreen(renderer, 1.0f);
  SetBand(0.0f, 1.0f);
  return true;
}
