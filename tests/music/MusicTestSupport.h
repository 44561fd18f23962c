// Shared pieces of the music player's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantMusicPlayer.h"

// The error log as UTF-8, for comparisons; ClearLog empties it.
std::string LogText();
void ClearLog();

// Stereo frames whose left sample is (i % 30000) + 1 and right sample its negation:
// every frame tells where in the file it comes from, and none is silent.
std::vector<int16_t> Ramp(int frames);

// Runs `frames` frames through StreamProc in requests of `request` frames, as the
// device would; `lengths` (if given) receives each returned length in bytes.
std::vector<int16_t> Pull(vantMusicPlayer& player, int frames, int request, std::vector<int>* lengths = nullptr);

// A path in the temporary folder unique to this process.
std::string TempPath(const std::string& name);
