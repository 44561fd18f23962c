// A private temporary directory (also the TMPDIR of the code under test) and
// readers for the error log and the ZAB* files left in it.
#pragma once

#include <dirent.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/vantErrorLog.h"
#include "foundation/kelUTF8.h"
#include "tests/support/ErrorLines.h"
#include "tests/support/vantTestFolder.h"

// Makes memfd_create fail with ENOSYS in this process from now on, as on a
// system without anonymous memory files (for a child process: it cannot be undone).
inline bool HostileDenyMemoryFiles() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// True when `line` is `expected`, or starts with it when it ends in '*'.
inline bool HostileLineMatches(const std::string& line, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*')
    return line.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
  return line == expected;
}
