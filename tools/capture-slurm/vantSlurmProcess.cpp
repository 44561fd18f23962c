/*
 * Starts child programs without a shell, reads what they print through pipes and turns their wait
 * status into one number. vantRunProcess and vantStartProcess both make pipes and hand the write
 * ends to Spawn. The first then reads and waits by itself; the second gives the read end to the
 * caller, who finishes with vantWaitProcess to close it and reap the child. The pipes are
 * close-on-exec, so a child keeps only the ends that Spawn puts on its standard descriptors.
 */
#include "tools/capture-slurm/vantSlurmProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// The pointers lead into `strings`, which must outlive the result unchanged; the null at the end
// marks where the list stops.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A child that exits with 3 gives 3; one killed by SIGKILL (9) gives 128 + 9 = 137.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

std::vector<std::string> Environment(const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool keep = true;
    // The '=' takes part in the comparison, so unsetting "AB" drops "AB=1" but keeps "ABC=1".
    for (const std::string& name : unset)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) keep = false;
    if (keep) env.push_back(entry);
  }
  return env;
}

bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv, int outFd, int errFd,
           pid_t& pid, std::string& error) {
  if (argv.empty()) {
    error = "no program to run";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::vector<char*> args = Pointers(argv);
  // Kept in a named variable because `env` points into these strings until the spawn is done.
  const std::vector<std::string> envStrings = Environment(unsetEnv);
  std::vector<char*> env = Pointers(envStrings);
  // The error number is the return value, not errno, hence strerror(result) below.
  const int result = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    error = "cannot run " + argv[0] + ": " + std::strerror(result);
    return false;
  }
  return true;
}

}  // namespace

vantProcessResult vantRunProcess(const std::vector<std::string>& argv) {
  vantProcessResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  pid_t pid = -1;
  std::string error;
  const bool spawned = Spawn(argv, {}, out[1], err[1], pid, error);
  // The parent must drop its own write ends: while one is open, read never reports the end of
  // output and the loop below would not finish.
  close(out[1]);
  close(err[1]);
  if (!spawned) {
    close(out[0]);
    close(err[0]);
    result.err = error;
    return result;
  }
  result.started = true;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[4096];
  // Both pipes are served together, since a child blocked on a full error pipe would never finish
  // the output pipe.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe can report POLLHUP without POLLIN; the read then returns 0, which retires
      // the descriptor.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // Past the limit bytes are still read and dropped, so that the child does not block on a
      // full pipe.
      if (n > 0) {
        // Bounded: a client that floods its output keeps only the first megabyte.
        if (sinks[i]->size() < (1u << 20)) sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = DecodeStatus(raw);
  return result;
}

bool vantStartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv, vantChild& child,
                      std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  const bool spawned = Spawn(argv, unsetEnv, fds[1], fds[1], child.pid, error);
  close(fds[1]);
  if (!spawned) {
    close(fds[0]);
    return false;
  }
  child.fd = fds[0];
  return true;
}

// Closes the pipe before waiting, so read the output to its end first: a child still writing would
// hit a broken pipe. Resetting pid makes a second call return -1 instead of waiting again.
int vantWaitProcess(vantChild& child) {
  if (child.fd >= 0) close(child.fd);
  child.fd = -1;
  if (child.pid <= 0) return -1;
  int raw = 0;
  while (waitpid(child.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  return DecodeStatus(raw);
}

std::string vantSelfPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the length comes from its result.
  return std::string(path, static_cast<size_t>(n));
}

std::string vantFindProgram(const std::string& name) {
  const std::string self = vantSelfPath();
  const size_t slash = self.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = self.substr(0, slash + 1) + name;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    // Empty and relative entries are passed over, so the current folder is not searched through
    // PATH.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}
