// Test demos built around the probe plugin (ProbePlugin.cpp): one probe effect
// drawing to the screen, its parameter t following the demo time from 0 until
// `span` ms, optional music made at test time and an optional slow resource.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/vantPlayerProcess.h"

struct vantProbeDemo {
  std::string name = "probe demo";
  std::string musicFile = "song.wav";  // as the description names it; empty: no music
  long musicFrames = 44100;            // frames of music stored; < 0: the file is left out
  int musicOffset = 0;
  int span = 1000;                     // length of t's clip in ms
  bool slowLoad = false;               // a "slowbar" resource keeps the loading screen up
};

// The description of `demo`.
inline std::string vantProbeDescription(const vantProbeDemo& demo) {
  const std::string span = std::to_string(demo.span);
  std::string xml = "<demo><properties demoname='" + demo.name + "' music='" + demo.musicFile +
                    "' musicoffset='" + std::to_string(demo.musicOffset) + "' resolution='64x36'/>";
  xml += "<plugin file='probe.so' debug=''/>";
  if (demo.slowLoad) xml += "<resource loaderfuid='slowbar' index='0' file='bar.txt'/>";
  xml += "<effect index='0' name='Probe' effectfuid='probe'>"
         "<parameter name='t' type='simplespline' rangemin='0' rangemax='" + span + "'>"
         "<clip start='0' length='" + span + "'>"
         "<point time='0' value='0' interpolation='linear'/>"
         "<point time='" + span + "' value='" + span + "' interpolation='linear'/>"
         "</clip></parameter>"
         "<parameter name='span' type='static'><static value='" + span + "'/></parameter>"
         "</effect>";
  xml += "<node index='1' type='effect' x='0' y='0' effectid='0'/>"
         "<node index='2' type='output' x='100' y='0'/>"
         "<nodeconnection index='0' source='1' target='2' targetinput=''/>"
         "</demo>";
  return xml;
}

// The archive of `demo`: its description, the probe plugin, its music and resource.
inline std::string vantProbeArchive(const vantProbeDemo& demo) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"vant.xml", vantProbeDescription(demo)},
      {"probe.so", vantReadFile(VANT_PROBE_PLUGIN)},
  };
  if (!demo.musicFile.empty() && demo.musicFrames >= 0)
    entries.push_back({demo.musicFile, vantMakeTestMusic(demo.musicFrames)});
  if (demo.slowLoad) entries.push_back({"bar.txt", "bar"});
  return vantMakeArchive(entries);
}

// The probe's t values written after "Precache done...": the main loop's frames.
inline std::vector<long> vantLoopTimes(const std::string& err) {
  std::vector<long> times;
  const size_t done = err.find("Precache done...");
  if (done == std::string::npos) return times;
  const std::string prefix = "probe: render ";
  for (const std::string& line : vantLines(err.substr(done)))
    if (line.compare(0, prefix.size(), prefix) == 0)
      times.push_back(std::strtol(line.c_str() + prefix.size(), nullptr, 10));
  return times;
}

// The environment every run of the player gets: no sound hardware needed, and
// Mesa's software renderer.
inline vantProcessOptions vantPlayerOptions(const vantTestFolder& folder) {
  vantProcessOptions options;
  options.folder = folder.work;
  options.tmpdir = folder.tmp;
  options.setEnv = {"SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"};
  return options;
}

// Bound on one run of the player in these tests; an overrun is killed and fails.
constexpr int kPlayerBoundSeconds = 120;
