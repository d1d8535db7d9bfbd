/*
 * Starts test helpers with fork and execvp and makes sure they end. ChildProcess owns one pid,
 * reaps it in running() and ends it in stop(), which both its destructor and its move assignment
 * call. run_program instead waits for its program to exit, optionally collecting standard output
 * and error through a pipe.
 */
#include "testing/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/wait.h"

namespace corvalen::testing {

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<int>& keep_fds, int stdout_fd) {
  // The argument array is built before fork so that the child only has to call exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + argv.front());
  if (pid == 0) {
    // A test that aborts must not leave its X or sound server running: the
    // child dies with the test process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come, so the child
    // quits at once.
    if (getppid() != parent) _exit(127);
    // Clearing the descriptor flags drops close-on-exec, so these descriptors survive exec.
    for (int fd : keep_fds) fcntl(fd, F_SETFD, 0);
    if (stdout_fd >= 0) {
      dup2(stdout_fd, STDOUT_FILENO);
      dup2(stdout_fd, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    // Status 127 marks a failed exec; _exit skips the parent's exit handlers.
    _exit(127);
  }
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<int>& keep_fds, int output_fd)
    : pid_(spawn(argv, keep_fds, output_fd)) {}

ChildProcess::~ChildProcess() {
  stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // pid_ is copied first because running() sets it to -1 once it reaps the child.
  const pid_t pid = pid_;
  if (!wait_until([this] { return !running(); }, std::chrono::seconds(2))) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  pid_ = -1;
}

int run_program(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2] = {-1, -1};
  if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = -1;
  try {
    pid = spawn(argv, {}, output ? pipe_fds[1] : -1);
  } catch (const std::exception&) {
    if (output) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    return -1;
  }
  if (output) {
    // The parent's write end is closed before reading so that read sees end of file once the child
    // exits.
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvalen::testing
