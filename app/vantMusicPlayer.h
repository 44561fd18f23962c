// vantMusicPlayer: the demo's music and its clock. One output stream at 44,100 Hz,
// stereo, 16-bit is fed by StreamProc, which copies decoded data from the tracks
// (music files, each starting at an offset in demo milliseconds) into it, so that
// every track starts on its exact sample and the output position is the demo time.
//
// StreamProc runs on the audio thread. It reads the tracks and writes the sample
// position; the main thread changes the tracks and the position only while the
// stream is stopped (before Play, after Stop, inside Seek), so nothing is locked.
#pragma once

#include <cstdint>

#include "foundation/kelArray.h"
#include "platform/audio/vantAudioDecoder.h"
#include "platform/audio/vantAudioOutput.h"

class kelZABLibrary;
class kelString;

// One music file playing as a track.
struct VANT_MUSICTRACK {
  vantAudioDecoder* stream;  // decoding stream over `data`
  unsigned char* data;       // the whole file, size + 1 bytes (the last one 0); owned
  int size;                  // file size in bytes
  int offset;                // demo time in ms at which the track starts; may be negative
};

class vantMusicPlayer {
public:
  vantMusicPlayer();
  // Stops, frees the tracks, the output stream and the sound device.
  ~vantMusicPlayer();

  vantMusicPlayer(const vantMusicPlayer&) = delete;
  vantMusicPlayer& operator=(const vantMusicPlayer&) = delete;

  // Opens sound device `device` (-1: the default) and creates the output stream,
  // not yet playing. `window` is accepted for the caller's sake and not used.
  bool Init(int device, void* window);

  // Takes over `other`'s open sound device (its output stream stops and goes;
  // `other` is left without a device) and creates this player's stream on it,
  // not yet playing. False, with the cause reported, when the stream cannot be made.
  bool AdoptOutput(vantMusicPlayer& other);

  // Loads music file `name` from `archive` as a track starting at `offset` ms.
  // Reports and returns false when the file is missing, cannot be decoded or is
  // not at 44,100 Hz.
  bool AddTrack(const char16_t* name, kelZABLibrary* archive, int offset);
  // The same for a file already in memory: copies `size` bytes of `bytes`; `name`
  // only names it in messages.
  bool AddTrackData(const char16_t* name, const void* bytes, int size, int offset);
  // Stop, FreeTracks and, when `name` is not empty, AddTrack: all that loading the
  // demo's music needs. False (with the cause reported) when AddTrack failed.
  bool Reload(const kelString& name, kelZABLibrary* archive, int offset);
  // Frees every track; the track array keeps its capacity.
  void FreeTracks();

  // Starts playback from demo time 0: a track with a negative offset starts that
  // far into its file. Without tracks it only records the start tick.
  void Play();
  // Stops playback (without tracks it clears the start tick).
  void Stop();
  // Moves playback to demo time `ms` (0 or later): every track is placed on the
  // sample it would be playing had the music run from 0 (a track with a negative
  // offset that far into its file, a later one waiting for its start frame), and
  // the clock reads `ms` from here on. A paused player stays paused at `ms`.
  // Call it after Play.
  void Seek(unsigned int ms);
  // Holds the music and the clock at the current time; Resume carries on from
  // exactly there. Both do nothing when already in that state.
  void Pause();
  void Resume();
  bool IsPaused() const { return paused; }
  // The sample frame (at 44,100 Hz) of track `index`'s file that plays at output
  // frame `frame` counted from demo time 0, clamped to the file's end; -1 while
  // the track has not started. Seek places the tracks with it.
  int64_t TrackFrameAt(int index, int64_t frame) const;
  // The output frame of demo time `ms`: the first frame at or after it.
  int64_t FrameOfTime(int64_t ms) const { return StartFrame(ms); }

  // The music length in ms: the latest end of any track, or 3,600,000 without tracks.
  int GetLength();

  // The output stream's callback: fills `buffer` with up to `length` bytes and
  // returns how many it wrote; a request is cut short so that it ends exactly
  // where a track starts. `user` is the player.
  static int StreamProc(vantAudioOutput* stream, void* buffer, int length, void* user);

  // Without a sound device: runs StreamProc for exactly `frames` stereo frames into
  // `samples` (2 x frames values), as the device would after Play. Call it after
  // Play, never while the output stream is playing.
  void Render(int16_t* samples, int frames);

  // The demo time in ms for the main loop: the output position as heard when
  // there are tracks, else the tick counter since Play.
  unsigned int GetTime() const;
  // The tick counter in ms (32-bit, wrapping) that the start tick is taken from.
  static unsigned int GetTickCount();

  int GetTrackCount() const { return tracks.GetCount(); }
  int GetTracksCapacity() const { return tracks.GetCapacity(); }
  const VANT_MUSICTRACK& GetTrack(int index) const { return tracks[index]; }
  vantAudioOutput& GetOutputStream() { return outputStream; }
  const vantAudioOutput& GetOutputStream() const { return outputStream; }
  unsigned int GetStartTick() const { return startTick; }

private:
  // Takes ownership of `data` (size + 1 bytes) and appends it as a track.
  bool AddTrackBuffer(const char16_t* name, unsigned char* data, int size, int offset);
  // The output frame at which a track with `offset` ms starts: the first frame at
  // or after that time.
  int64_t StartFrame(int64_t offset) const;

  int frequency;
  kelArray<VANT_MUSICTRACK> tracks;
  unsigned int startTick;
  vantAudioOutput outputStream;
  unsigned int samplePosition;
  // Seek and pause: the output frame of demo time at which the output stream
  // last restarted (its heard position counts from there), and the time held
  // while paused.
  int64_t baseFrame = 0;
  bool paused = false;
  unsigned int pausedTime = 0;
};
