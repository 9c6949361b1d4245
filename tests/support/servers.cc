/*
 * Starts a Python server script with its standard output on a pipe and waits, within a time limit,
 * for the line that carries the port. Any failure leaves a message in error_ and a port of 0. Stop
 * ends and reaps the child and closes the pipe; a failed start calls it at once and the destructor
 * calls it again, so it has to be repeatable.
 */
#include "support/servers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// POSIX leaves this declaration to the program; glibc makes it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vask::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
// Generous: a loaded machine may take a while to start Python.
constexpr int kStartTimeoutMs = 30000;
// How long a server may take to end after SIGTERM before SIGKILL follows.
constexpr auto kStopGrace = std::chrono::seconds(5);

}  // namespace

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& arguments) {
  const std::string script_path = std::string(VASK_SOURCE_DIR) + "/" + script;
  std::vector<std::string> argv_text = {kPython, script_path};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of spawned programs; the copy made on descriptor 1 does
  // not inherit the flag, so the server still has its output.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ADD_FAILURE() << error_;
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end open, a server that died early would never show up as end of file
  // in the read below.
  close(pipe_fds[1]);
  // Stored before the spawn result is checked, so Stop closes it on that path too.
  stdout_fd_ = pipe_fds[0];
  if (spawned != 0) {
    pid_ = -1;
    error_ = std::string("cannot start ") + kPython + ": " + std::strerror(spawned);
    ADD_FAILURE() << error_;
    return;
  }

  // The first line is the port.
  std::string line;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // The line can arrive in pieces, and each poll gets only the time left, so slow output cannot
  // stretch the overall limit.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      error_ = script + " printed no port";
      break;
    }
    char buffer[64];
    const ssize_t got = read(stdout_fd_, buffer, sizeof buffer);
    if (got <= 0) {
      error_ = script + " ended before printing its port";
      break;
    }
    line.append(buffer, static_cast<size_t>(got));
  }
  if (error_.empty()) {
    // atoi stops at the newline, so "8080\n" gives 8080; text without leading digits gives 0 and
    // counts as no port.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) error_ = script + " printed no port: " + line;
  }
  if (!error_.empty()) {
    port_ = 0;
    ADD_FAILURE() << error_;
    Stop();
  }
}

ServerProcess::~ServerProcess() { Stop(); }

std::string ServerProcess::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
}

void ServerProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    pid_t done = 0;
    // waitpid returns 0 while the child still runs, and only that result after the grace period
    // leads to SIGKILL.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

}  // namespace vask::test
