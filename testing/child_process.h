#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace corvalen::testing {

// A process started from an argument list (no shell), ended and reaped when
// the owner goes.
class ChildProcess {
public:
  ChildProcess() = default;
  // Throws std::runtime_error when the program cannot be started.
  // keep_fds are descriptors the child inherits (all others close on exec);
  // output_fd, when given, takes the child's standard output and error.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<int>& keep_fds = {},
                        int output_fd = -1);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends SIGTERM, waits up to two seconds, then SIGKILL.
  void stop();

private:
  pid_t pid_ = -1;
};

// Runs a program to its end and returns its exit status (-1 when it could not run).
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace corvalen::testing
