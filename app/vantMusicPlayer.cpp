#include "app/vantMusicPlayer.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "app/vantErrorLog.h"
#include "foundation/kelString.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABLibrary.h"
#include "platform/audio/vantAudioError.h"
#include "platform/audio/vantAudioFormat.h"

vantMusicPlayer::vantMusicPlayer()
    : frequency(VANT_AUDIO_RATE), startTick(0), samplePosition(0) {}

vantMusicPlayer::~vantMusicPlayer() {
  Stop();
  FreeTracks();
  outputStream.FreeStream();
  outputStream.Close();
}

bool vantMusicPlayer::Init(int device, void* /*window*/) {
  if (!outputStream.Open(device)) {
    ReportError(g_ErrorLog, u"[sound] BASS_Init failed: %d", vantAudioGetLastError());
    return false;
  }
  if (!outputStream.CreateStream(StreamProc, this)) {
    ReportError(g_ErrorLog, u"[sound] BASS_StreamCreate failed: %d", vantAudioGetLastError());
    return false;
  }
  return true;
}

bool vantMusicPlayer::AdoptOutput(vantMusicPlayer& other) {
  outputStream.Close();
  outputStream.Swap(other.outputStream);
  if (!outputStream.CreateStream(StreamProc, this)) {
    ReportError(g_ErrorLog, u"[sound] BASS_StreamCreate failed: %d", vantAudioGetLastError());
    return false;
  }
  return true;
}

bool vantMusicPlayer::AddTrack(const char16_t* name, kelZABLibrary* archive, int offset) {
  char utf8[KEL_NAME_BUFFER];
  kelWideToUTF8(name, utf8);
  const int size = archive ? archive->GetEntrySize(utf8) : -1;
  unsigned char* data = size >= 0 ? new unsigned char[static_cast<size_t>(size) + 1]() : nullptr;
  if (!data || !archive->ReadEntry(utf8, data)) {
    delete[] data;
    std::string problem;
    if (archive && archive->CheckEntry(utf8, nullptr, &problem) == kelZABEntryState::DAMAGED)
      ReportError(g_ErrorLog, u"[sound] Music file '%s' is damaged in the archive: %s", name,
                  kelString(kelUTF8ToUTF16(problem.c_str()).c_str()));
    ReportError(g_ErrorLog, u"[sound] Music file not found in archive: '%s'", name);
    return false;
  }
  return AddTrackBuffer(name, data, size, offset);
}

bool vantMusicPlayer::AddTrackData(const char16_t* name, const void* bytes, int size, int offset) {
  if (size < 0 || (size > 0 && !bytes)) size = 0;
  unsigned char* data = new unsigned char[static_cast<size_t>(size) + 1]();
  if (size > 0) std::memcpy(data, bytes, static_cast<size_t>(size));
  return AddTrackBuffer(name, data, size, offset);
}

bool vantMusicPlayer::AddTrackBuffer(const char16_t* name, unsigned char* data, int size, int offset) {
  vantAudioDecoder* stream = vantAudioDecoder::Open(data, size);
  if (!stream) {
    delete[] data;
    const int code = vantAudioGetLastError();
    const char* detail = *vantAudioGetLastDetail() ? vantAudioGetLastDetail() : vantAudioErrorText(code);
    ReportError(g_ErrorLog, u"[sound] Music file '%s' cannot be decoded: %s", name,
                kelString(kelUTF8ToUTF16(detail).c_str()));
    ReportError(g_ErrorLog, u"[sound] BASS_StreamCreateFile failed: %d", code);
    return false;
  }
  if (stream->GetRate() != frequency) {
    // The output runs at 44,100 Hz and does not resample.
    ReportError(g_ErrorLog, u"[sound] Music file '%s' is %d Hz; music must be 44,100 Hz", name, stream->GetRate());
    delete stream;
    delete[] data;
    ReportError(g_ErrorLog, u"[sound] Music file '%s' is not the correct frequency!", name);
    return false;
  }
  tracks.Add(VANT_MUSICTRACK{stream, data, size, offset});
  return true;
}

bool vantMusicPlayer::Reload(const kelString& name, kelZABLibrary* archive, int offset) {
  Stop();
  FreeTracks();
  if (name.GetLength() == 0) return true;
  return AddTrack(name.GetText(), archive, offset);
}

void vantMusicPlayer::FreeTracks() {
  for (int i = 0; i < tracks.GetCount(); ++i) {
    delete tracks[i].stream;
    delete[] tracks[i].data;
  }
  // An empty array of the same capacity.
  kelArray<VANT_MUSICTRACK> empty;
  empty.Reserve(tracks.GetCapacity());
  tracks = empty;
}

void vantMusicPlayer::Play() {
  outputStream.Start();
  if (tracks.GetCount() == 0) {
    startTick = GetTickCount();
    return;
  }
  samplePosition = 0;
  baseFrame = 0;
  paused = false;
  for (int i = 0; i < tracks.GetCount(); ++i) {
    vantAudioDecoder* stream = tracks[i].stream;
    float seconds = -static_cast<float>(tracks[i].offset) / 1000.0f;
    if (seconds < 0.0f) seconds = 0.0f;
    int64_t position = stream->SecondsToBytes(seconds);
    // A track that would already have ended at time 0 starts at its end, not its beginning.
    if (position > stream->GetLength()) position = stream->GetLength();
    stream->SetPosition(position);
  }
  // Always from position 0, so that the heard position and the track starts agree.
  outputStream.Play(true);
}

void vantMusicPlayer::Stop() {
  if (tracks.GetCount() > 0) {
    outputStream.StopStream();
  } else {
    startTick = 0;
  }
  outputStream.Stop();
}

int vantMusicPlayer::GetLength() {
  if (tracks.GetCount() == 0) return 3600000;
  double longest = 0.0;
  for (int i = 0; i < tracks.GetCount(); ++i) {
    const vantAudioDecoder* stream = tracks[i].stream;
    double end = tracks[i].offset + stream->BytesToSeconds(stream->GetLength()) * 1000.0;
    // A track that ends before time 0 (an offset more negative than the track is
    // long) ends at 0: a negative length would wrap to about 49 days as the
    // demo's unsigned length.
    if (end < 0.0) end = 0.0;
    if (i == 0 || end > longest) longest = end;
  }
  // Truncated toward zero; a (damaged) length beyond the range of int is held at its ends.
  if (longest >= 2147483647.0) return INT_MAX;
  if (longest <= -2147483648.0) return INT_MIN;
  return static_cast<int>(longest);
}

int64_t vantMusicPlayer::StartFrame(int64_t offset) const {
  // ceil(offset * frequency / 1000) in integers: the first frame at or after the time.
  const int64_t scaled = static_cast<int64_t>(offset) * frequency;
  return scaled >= 0 ? (scaled + 999) / 1000 : -((-scaled) / 1000);
}

int vantMusicPlayer::StreamProc(vantAudioOutput* /*stream*/, void* buffer, int length, void* user) {
  vantMusicPlayer* player = static_cast<vantMusicPlayer*>(user);
  if (length < 0) length = 0;
  std::memset(buffer, 0, static_cast<size_t>(length));
  const int count = player->tracks.GetCount();
  const int64_t position = player->samplePosition;
  if (count > 0) {
    // End the request where a track starts, so that the next call begins on it.
    for (int i = 0; i < count; ++i) {
      const int64_t start = player->StartFrame(player->tracks[i].offset);
      if (position < start && start <= position + length / VANT_AUDIO_FRAME_BYTES) {
        length = static_cast<int>((start - position) * VANT_AUDIO_FRAME_BYTES);
      }
    }
    // Tracks are not mixed: each started track decodes over the start of the buffer.
    for (int i = 0; i < count; ++i) {
      if (player->StartFrame(player->tracks[i].offset) <= position) {
        player->tracks[i].stream->GetData(buffer, length);
      }
    }
  }
  player->samplePosition += static_cast<unsigned int>(length / VANT_AUDIO_FRAME_BYTES);
  return length;
}

void vantMusicPlayer::Render(int16_t* samples, int frames) {
  unsigned char* out = reinterpret_cast<unsigned char*>(samples);
  int remaining = frames > 0 ? frames * VANT_AUDIO_FRAME_BYTES : 0;
  while (remaining > 0) {
    const int written = StreamProc(nullptr, out, remaining, this);
    if (written <= 0) break;
    out += written;
    remaining -= written;
  }
}

unsigned int vantMusicPlayer::GetTime() const {
  if (paused) return pausedTime;
  if (tracks.GetCount() > 0) {
    double seconds = vantAudioOutput::BytesToSeconds(outputStream.GetPosition());
    if (baseFrame > 0) seconds += static_cast<double>(baseFrame) / frequency;
    return static_cast<unsigned int>(static_cast<int>(seconds * 1000.0));
  }
  return GetTickCount() - startTick;
}

unsigned int vantMusicPlayer::GetTickCount() {
  using namespace std::chrono;
  return static_cast<unsigned int>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t vantMusicPlayer::TrackFrameAt(int index, int64_t frame) const {
  const VANT_MUSICTRACK& track = tracks[index];
  const int64_t length = track.stream->GetLength() / VANT_AUDIO_FRAME_BYTES;
  int64_t at;
  if (track.offset < 0) {
    // Where Play puts such a track at time 0, so that seeking to 0 and playing
    // from the start give the same samples.
    const float seconds = -static_cast<float>(track.offset) / 1000.0f;
    at = track.stream->SecondsToBytes(seconds) / VANT_AUDIO_FRAME_BYTES + frame;
  } else {
    const int64_t start = StartFrame(track.offset);
    if (frame < start) return -1;
    at = frame - start;
  }
  return at < length ? at : length;
}

void vantMusicPlayer::Seek(unsigned int ms) {
  if (tracks.GetCount() == 0) {
    if (paused)
      pausedTime = ms;
    else
      startTick = GetTickCount() - ms;
    return;
  }
  // The stream stops first: once StopStream returns, StreamProc is not running
  // and the tracks and the sample position are ours to change.
  outputStream.StopStream();
  const int64_t frame = StartFrame(ms);
  for (int i = 0; i < tracks.GetCount(); ++i) {
    const int64_t at = TrackFrameAt(i, frame);
    tracks[i].stream->SetPosition((at < 0 ? 0 : at) * VANT_AUDIO_FRAME_BYTES);
  }
  samplePosition = static_cast<unsigned int>(frame);
  baseFrame = frame;
  if (paused) {
    pausedTime = ms;
    return;
  }
  // Restarting drops what the device still held from before the seek, and the
  // heard position counts from the new time.
  outputStream.Play(true);
}

void vantMusicPlayer::Pause() {
  if (paused) return;
  const unsigned int now = GetTime();
  if (tracks.GetCount() > 0) outputStream.StopStream();
  pausedTime = now;
  paused = true;
}

void vantMusicPlayer::Resume() {
  if (!paused) return;
  paused = false;
  // Seeking to the held time puts every track on the sample heard last, which
  // also drops whatever the device had buffered beyond it.
  Seek(pausedTime);
}
