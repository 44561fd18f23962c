// The demo description (vant.xml), its properties and the load pipeline.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "animation/vantSplineLane.h"
#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "engine/vantDescriptionCheck.h"
#include "engine/vantWarnings.h"
#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "platform/audio/vantAudioDecoder.h"
#include "resources/RenderTarget.h"
#include "resources/vantRenderTargetBackBuffer.h"

namespace {

kelString Wide(const std::string& utf8) {
  kelString s;
  if (!utf8.empty()) s.FromUTF8(utf8.c_str(), static_cast<int>(utf8.size()));
  return s;
}

// Why "vant.xml" could not be read from the archive at `path`, as one log line
// in front of the line that says it could not. `openErrno` is errno right after
// the failed Open (0 when Open succeeded).
void ReportArchiveReason(const kelZABLibrary& archive, const std::string& path, bool opened, int openErrno) {
  const kelString where = Wide(path);
  if (!opened) {
    // Open also refuses what is neither a file nor a folder (a pipe would block
    // it); stat tells that apart from a missing or unreadable one.
    struct stat info;
    std::string reason;
    if (path.empty())
      reason = "no archive was named";
    else if (stat(path.c_str(), &info) != 0)
      reason = std::strerror(errno);
    else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      reason = "it is neither a ZAB archive file nor a folder";
    else
      reason = std::strerror(openErrno ? openErrno : EIO);
    ReportError(g_ErrorLog, u"[demo] Unable to open archive '%s': %s", where, Wide(reason));
    return;
  }
  if (!archive.GetDirectoryProblem().empty()) {
    ReportError(g_ErrorLog, u"[demo] Archive '%s' is not a readable ZAB archive: %s", where,
                Wide(archive.GetDirectoryProblem()));
    return;
  }
  std::string problem;
  const kelZABEntryState state = archive.CheckEntry("vant.xml", nullptr, &problem);
  if (state == kelZABEntryState::DAMAGED) {
    ReportError(g_ErrorLog, u"[demo] Entry 'vant.xml' of archive '%s' is damaged: %s", where, Wide(problem));
    return;
  }
  // A directory line for vant.xml that could not be used says why it is absent.
  for (const KELZAB_REJECTED_LINE& line : archive.GetRejectedLines()) {
    if (line.name == "vant.xml") {
      ReportError(g_ErrorLog, u"[demo] Archive '%s' has no usable entry 'vant.xml': directory line %d: %s", where,
                  line.line, Wide(line.problem));
      return;
    }
  }
  ReportError(g_ErrorLog, u"[demo] Archive '%s' has no entry 'vant.xml'", where);
}

// One stage of the load pipeline and the line reported when it fails; stages
// without a message always succeed.
struct vantLoadStage {
  bool (*run)(vantDemo& demo, kelXMLNode element, vantRenderer* renderer);
  const char16_t* failure;
};

// In the order the stages depend on each other: plugins register the loaders
// that resources and effects need, and the node graph refers to resources,
// effects and dynamics by index.
const vantLoadStage kLoadStages[] = {
    {[](vantDemo& d, kelXMLNode, vantRenderer*) { return d.LoadMusic(); }, u"[demo] Unable to load demo sound"},
    {[](vantDemo& d, kelXMLNode e, vantRenderer*) {
       d.GetRhythm().ReadXML(e);
       return true;
     },
     nullptr},
    {[](vantDemo& d, kelXMLNode e, vantRenderer*) { return d.LoadPlugins(e); }, u"[demo] Unable to load demo plugins"},
    {[](vantDemo& d, kelXMLNode e, vantRenderer*) { return d.EnumerateResources(e); },
     u"[demo] Unable to enumerate demo resources"},
    // The initial loading goes through the resource manager's virtual slot.
    {[](vantDemo& d, kelXMLNode e, vantRenderer* r) {
       return static_cast<IvantResourceManager&>(d).LoadResources(e, r);
     },
     u"[demo] Unable to load demo resources"},
    {[](vantDemo& d, kelXMLNode e, vantRenderer* r) { return d.LoadEffects(e, r); },
     u"[demo] Unable to load demo effects"},
    {[](vantDemo& d, kelXMLNode e, vantRenderer*) { return d.LoadSplineLanes(e); },
     u"[demo] Unable to load spline lanes"},
    {[](vantDemo& d, kelXMLNode e, vantRenderer* r) { return d.LoadDynamics(e, r); },
     u"[demo] Unable to load dynamic resources"},
    {[](vantDemo& d, kelXMLNode e, vantRenderer*) { return d.LoadNodes(e); }, nullptr},
    {[](vantDemo& d, kelXMLNode e, vantRenderer* r) { return d.InitializeNodeGraph(e, r); },
     u"[demo] Unable to load initialize demo node graph"},
};

}  // namespace

bool vantDemo::LoadDescription(const char16_t* archivePath) {
  // The archive reader takes any length of path; a path cut to a fixed buffer
  // could name a different file.
  const std::string path = kelUTF16ToUTF8(archivePath ? archivePath : u"");
  errno = 0;
  const bool opened = archive.Open(path.c_str());
  const int openErrno = opened ? 0 : errno;

  // A failed Open leaves the entries of an archive opened before in place, so
  // a second description read by the same demo must not fall back on them.
  const int size = opened ? archive.GetEntrySize("vant.xml") : -1;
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
    ReportArchiveReason(archive, path, opened, openErrno);
    ReportError(g_ErrorLog, u"[demo] Unable to load 'vant.xml'");
    return false;
  }
  kelString text;
  text.FromUTF8(bytes.data(), size);
  KEL_XML_PARSE_RESULT parsed;
  if (!kelXMLNode::LoadText(document, text.GetText(), &parsed)) {
    if (parsed.line > 0)
      ReportError(g_ErrorLog, u"[demo] vant.xml is not well-formed XML: %s at line %d, column %d",
                  parsed.description, parsed.line, parsed.column);
    else
      ReportError(g_ErrorLog, u"[demo] vant.xml is not well-formed XML: %s", parsed.description);
    return false;
  }
  return true;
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
  // More than two channels play, mixed down; the author may not expect that.
  for (int i = 0; i < musicPlayer.GetTrackCount(); ++i) {
    const int channels = musicPlayer.GetTrack(i).stream->GetChannels();
    if (channels > 2) {
      const kelXMLNode properties = kelXMLNode::GetRoot(document).GetChild(u"demo").GetChild(u"properties");
      vantWarn(properties.GetLine(), u"music '%s' has %d channels; they are mixed down to stereo", musicFile, channels);
    }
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
  vantCheckDescription(*this, kelXMLNode::GetRoot(document));

  ShowLoadingScreen(renderer, 0.0f);
  for (const vantLoadStage& stage : kLoadStages) {
    // Escape or the window closed while loading: the run ends, cancelled.
    if (renderer->GetQuit()) return false;
    if (!stage.run(*this, demo, renderer)) {
      if (renderer->GetQuit()) return false;
      // What the graph says that is likely a mistake (a misspelt input or
      // parameter) is often why initialising failed: said next to it.
      if (graphChecked) vantCheckLoadedGraph(*this, demo);
      if (stage.failure) ReportError(g_ErrorLog, stage.failure);
      return false;
    }
  }
  vantCheckLoadedGraph(*this, demo);
  ShowLoadingScreen(renderer, 1.0f);
  SetBand(0.0f, 1.0f);
  return true;
}
