// --check: loads a demo exactly as playing it would (plugins, resources, effects,
// the node graph, the music decoded) into a hidden window, with no sound device,
// renders no frame, and reports what it found.
#pragma once

#include "player/vantCommandLine.h"

// Writes every error line and every warning to standard error, then the summary
// ("3 warnings, 0 errors") to standard output. Returns the exit status: 0 when
// there was neither, 1 otherwise.
int vantCheckDemo(const char16_t* archive, const VANT_OPTIONS& options);
