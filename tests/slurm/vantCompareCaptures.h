// Compares a video joined from segments with the single capture of the same
// span, and both with the WAV capture of its sound. Without `minPsnr` (0) the
// pictures must decode to the same bytes (a lossless capture, --crf 0); with
// it, each picture within minPsnr dB. The streams, frame count, frame times and
// durations must match, and the decoded sound must be the same samples in
// both, lasting as long as the WAV. True with a summary of what was compared
// in `report`; false with the first difference.
#pragma once

#include <string>

bool vantCompareCaptures(const std::string& whole, const std::string& joined, const std::string& wav, double minPsnr,
                         std::string& report);
