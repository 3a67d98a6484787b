// Worker processes for the tests that share files between real processes: n forked workers
// wait at a start line (a pipe the parent closes) so that they all begin together.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// Forks n workers running body(i); they start when the call returns. A worker that returns
// exits with its result; an exception ends it with 98.
inline std::vector<pid_t> start_workers(int n, const std::function<int(int)>& body) {
  int gate[2];
  if (pipe(gate) != 0) std::abort();
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      close(gate[0]);
      int rc = 99;
      try {
        rc = body(i);
      } catch (...) {
        rc = 98;
      }
      std::fflush(nullptr);
      _exit(rc);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // all start together
  return pids;
}

// Waits for the workers; their exit codes (128 + signal number when one was killed).
inline std::vector<int> wait_workers(const std::vector<pid_t>& pids) {
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return codes;
}

inline std::vector<int> run_workers(int n, const std::function<int(int)>& body) {
  return wait_workers(start_workers(n, body));
}
