// Writes the seed corpora of the fuzz targets, made with our own archive writer
// and file builders: make_seeds DIR fills DIR/archive, DIR/xml, DIR/image and
// DIR/pipeline.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kelZABWriter.h"
#include "fuzz/FuzzFiles.h"

namespace {

// True only when all bytes reached the file. An empty block passes too: fwrite then returns 0,
// which equals size, and a file of length zero is left.
bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  // fclose comes first in the test so that the file is closed even after a short write. It also
  // flushes what stdio still buffers, so a full disk may show only here.
  return std::fclose(file) == 0 && ok;
}

// The directory must exist already, since fopen creates files but no folders; main makes them
// before the first call.
bool WriteSeed(const std::string& dir, const std::string& name, const std::string& bytes) {
  return WriteFile(dir + "/" + name, bytes.data(), bytes.size());
}

// Copies by range, not as a C string, so zero bytes inside an image or a sound stay in the entry.
std::string Text(const FuzzBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Descriptions over the entries of the pipeline target's archive.
const std::vector<std::pair<std::string, std::string>> kDescriptions = {
    {"empty", "<demo/>"},
    {"properties",
     "<?xml version='1.0' encoding='utf-8'?>\n<demo><properties demoname='Seed &amp; sprout' loadingpic='image.png' "
     "music='music.wav' musicoffset='-120' resolution='640x480'/></demo>"},
    {"wrong-rate", "<demo><properties music='slow.wav'/></demo>"},
    {"rhythm",
     "<demo><rhythm timestamp='0' bpm='120' signature='4/4'/><rhythm timestamp='5000' bpm='140'/>"
     "<manualBeat timestamp='250'/><manualBeat timestamp='750'/></demo>"},
    {"resources",
     "<demo><resource loaderfuid='texture' index='0' file='image.png'><metadata>first</metadata></resource>"
     "<resource loaderfuid='texture' index='1' file='gfx/photo.tga'/>"
     "<resource loaderfuid='texture' index='2' file='cube.dds'/>"
     "<resource loaderfuid='texture' index='3' file='volume'/></demo>"},
    {"missing-resource", "<demo><resource loaderfuid='texture' index='0' file='absent.png'/></demo>"},
    {"unknown-loader", "<demo><resource loaderfuid='nope' index='0' file='image.png'/></demo>"},
    {"plugin-not-a-library", "<demo><plugin file='image.png' debug='x'/></demo>"},
    {"plugin-absent", "<demo><plugin file='absent.so'/></demo>"},
    {"dynamics",
     "<demo><dynamic index='0' type='texture' id='3'><rendertarget color='a8r8g8b8' depth='d24x8' size='demo/2' "
     "clearOnFrameStart='true'/></dynamic><dynamic index='1' type='texture'><rendertarget color='r32f' "
     "size='256x128'/></dynamic><dynamic index='2' type='texture'><rendertarget color='A8R8G8B8' size='demo'/>"
     "</dynamic></demo>"},
    {"bad-size", "<demo><dynamic index='0' type='texture'><rendertarget color='x8r8g8b8' size='demo*3'/></dynamic></demo>"},
    {"graph",
     "<demo><resource loaderfuid='texture' index='0' file='image.png'/>"
     "<dynamic index='0' type='texture'><rendertarget color='x8r8g8b8' size='demo*2'/></dynamic>"
     "<node index='0' type='resource' resourceid='0' x='10' y='20'/><node index='1' type='dynamic' dynamicid='0'/>"
     "<node index='2' type='output'/><node index='3' type='Effect' effectid='9'/>"
     "<nodeconnection index='0' source='0' target='2' targetinput='0'/>"
     "<nodeconnection index='1' source='1' target='2' targetinput='1'/>"
     "<nodeconnection index='2' source='7' target='8' targetinput='-1'/></demo>"},
    {"effects",
     "<demo><effect index='0' name='fx' effectfuid='nofx'><parameter name='a' type='static'><static value='0.5'/>"
     "</parameter><parameter name='b' type='simplespline' rangemin='-1' rangemax='1'><clip start='0' length='1000'>"
     "<point time='0' value='0' interpolation='linear'/><point time='500' value='1' interpolation='smooth'/>"
     "</clip></parameter><output><rendertarget color='a8r8g8b8' size='demo'/></output></effect></demo>"},
    {"splines",
     "<demo><splineOrder><effect index='0' parameter='a' height='20'/><group name='g' collapsed='true' "
     "height='40'><effect index='1' parameter='b'/><group name='inner'><effect index='2' parameter='c'/></group>"
     "</group></splineOrder></demo>"},
    {"bad-splines", "<demo><splineOrder><effect index='0'/><other/></splineOrder></demo>"},
    {"malformed", "<demo><properties demoname='open></demo>"},
    {"no-demo", "<other><properties demoname='x'/></other>"},
};

// Builds a well-formed description whose groups sit one inside the other: all opening tags first,
// then as many closing ones. Nested(2) gives two groups, the second inside the first; Nested(0)
// gives an empty splineOrder. The innermost group lies depth + 2 elements deep, counting demo and
// splineOrder.
std::string Nested(int depth) {
  std::string xml = "<demo><splineOrder>";
  for (int i = 0; i < depth; ++i) xml += "<group name='g'>";
  for (int i = 0; i < depth; ++i) xml += "</group>";
  return xml + "</splineOrder></demo>";
}

// Archives, each packed by the writer as the zab tool does.
bool WriteArchives(const std::string& dir) {
  struct Archive {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  // The "folders" archive takes its description by position: kDescriptions[4] is the "resources"
  // one, counting from 0. An entry put in before it would silently change what this archive holds,
  // so add new descriptions after it.
  const std::vector<Archive> archives = {
      {"empty", {}},
      {"one", {{"vant.xml", "<demo/>"}}},
      {"empty-entry", {{"vant.xml", "<demo/>"}, {"empty.bin", ""}}},
      {"folders",
       {{"vant.xml", kDescriptions[4].second},
        {"gfx\\photo.jpg", Text(FuzzJPEG(16, 8))},
        {"my_file.dds", Text(FuzzDDS(4, 4, 1, 1, FUZZ_DDS_2D))},
        {"music.wav", Text(FuzzWAV(44100, 2, 64))}}},
      {"repetitive", {{"a.txt", std::string(5000, 'a')}, {"b.txt", "abcabcabcabcabcabcabcabc"}}},
  };
  for (const Archive& archive : archives) {
    // A new writer for each archive keeps the entries of one out of the next. The "empty" archive
    // adds none and is still written. The first failure ends the whole function, leaving the
    // archives already written in place.
    kelZABWriter writer;
    for (const auto& entry : archive.entries)
      if (!writer.AddEntry(entry.first, entry.second.data(), entry.second.size())) return false;
    if (!writer.Write((dir + "/" + archive.name + ".zab").c_str())) return false;
  }
  return true;
}

bool WriteImages(const std::string& dir) {
  // Several sizes do not fill whole blocks: 17 by 9 against the 8 by 8 blocks of JPEG, and 5 by 3
  // against the 4 by 4 blocks of DXT. They give the decoder partial blocks at the edges to start
  // from.
  const std::vector<std::pair<std::string, FuzzBytes>> images = {
      {"rgb.png", FuzzPNG(5, 3, 3)},
      {"rgba.png", FuzzPNG(4, 4, 4)},
      {"gray.png", FuzzPNG(3, 2, 1)},
      {"photo.jpg", FuzzJPEG(17, 9)},
      {"rgb.bmp", FuzzBMP(3, 3, 3)},
      {"rgba.bmp", FuzzBMP(2, 2, 4)},
      {"rle.tga", FuzzTGA(6, 2, 4, true)},
      {"raw.tga", FuzzTGA(3, 3, 3, false)},
      {"sky.hdr", FuzzHDR(4, 3)},
      {"image.ppm", FuzzPNM(3, 2, false)},
      {"image.pgm", FuzzPNM(2, 2, true)},
      {"plain.dds", FuzzDDS(4, 4, 1, 3, FUZZ_DDS_2D)},
      {"dxt1.dds", FuzzDDS(8, 8, 1, 4, FUZZ_DDS_2D, true)},
      {"cube.dds", FuzzDDS(4, 4, 1, 2, FUZZ_DDS_CUBE)},
      {"volume.dds", FuzzDDS(4, 4, 4, 3, FUZZ_DDS_VOLUME)},
      {"odd.dds", FuzzDDS(5, 3, 1, 1, FUZZ_DDS_2D, true)},
  };
  for (const auto& image : images)
    if (!WriteFile(dir + "/" + image.first, image.second.data(), image.second.size())) return false;
  return true;
}

}  // namespace

// Exit status: 0 when every seed was written, 1 when one could not be, 2 for a wrong number of
// arguments. A second run over the same directory overwrites the files of the same names.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  // The empty suffix comes first and makes DIR itself, because mkdir does not create missing
  // parents; the parent of DIR must exist. Results are ignored since a folder left by an earlier
  // run also makes mkdir fail, and a folder that is really missing shows when the first file in it
  // cannot be opened.
  for (const char* sub : {"", "/archive", "/xml", "/image", "/pipeline"}) mkdir((root + sub).c_str(), 0755);

  bool ok = WriteArchives(root + "/archive") && WriteImages(root + "/image");
  // Each description goes to two targets: as XML text for one and as the vant.xml of a whole
  // archive for the other. Once ok is false the && skips all further writes.
  for (const auto& d : kDescriptions) {
    ok = ok && WriteSeed(root + "/xml", d.first + ".xml", d.second);
    ok = ok && WriteSeed(root + "/pipeline", d.first + ".xml", d.second);
  }
  // The deepest groups end up 302 elements deep for the XML target and 42 for the pipeline.
  ok = ok && WriteSeed(root + "/xml", "nested.xml", Nested(300)) && WriteSeed(root + "/pipeline", "nested.xml", Nested(40));
  if (!ok) {
    std::fprintf(stderr, "make_seeds: cannot write the seeds under %s\n", root.c_str());
    return 1;
  }
  return 0;
}
