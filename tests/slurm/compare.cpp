// test_slurm_compare WHOLE JOINED SOUND.wav [MIN_PSNR]: vantCompareCaptures
// for the cluster test's script. Prints what it compared; exit status 1 with
// the first difference.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/slurm/vantCompareCaptures.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: test_slurm_compare WHOLE JOINED SOUND.wav [MIN_PSNR]\n");
    return 2;
  }
  std::string report;
  const bool same = vantCompareCaptures(argv[1], argv[2], argv[3], argc == 5 ? std::atof(argv[4]) : 0.0, report);
  std::fprintf(same ? stdout : stderr, "compare: %s\n", report.c_str());
  return same ? 0 : 1;
}
