// Child processes started from an argument vector (posix_spawn, never a shell),
// so a name given on the command line is one argument whatever it holds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct vantProcessResult {
  bool started = false;
  int status = -1;  // exit status; 128 + N for a child killed by signal N
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `argv` to its end, collecting its standard output and standard error.
// argv[0] is looked up in PATH when it holds no slash.
vantProcessResult vantRunProcess(const std::vector<std::string>& argv);

// A running child whose standard error (and standard output, when `mergeOutput`)
// arrives on `fd`. `unsetEnv` names variables left out of its environment.
struct vantChild {
  pid_t pid = -1;
  int fd = -1;
};
bool vantStartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv, vantChild& child,
                      std::string& error);
// Waits for the child and closes its descriptor; the status as vantRunProcess gives it.
int vantWaitProcess(vantChild& child);

// The program's own file, resolved ("" when unknown).
std::string vantSelfPath();
// `name` beside this program when it is there and executable, else found in PATH; "" when neither.
std::string vantFindProgram(const std::string& name);
