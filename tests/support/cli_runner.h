#pragma once
// Runs a program (by default the built quorvel-cli) and captures its exit code, standard output
// and standard error separately. Header-only, for the command-line tests.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::test {

struct CliResult {
  int exitCode = -1;  // the exit status, or 128 + signal number when killed by a signal
  std::string out;    // standard output
  std::string err;    // standard error
};

// Called with the child's process id and the output so far, each time output arrives.
using OutputWatch = std::function<void(pid_t, const CliResult&)>;

// Runs argv[0] (searched on PATH when it has no slash) with the given arguments, feeding
// stdinText on standard input and closing it afterwards.
inline CliResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinText = "",
                            const OutputWatch& watch = {}) {
  CliResult result;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  // Built before fork: the child only calls async-signal-safe functions.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed stdin while draining both outputs, so that neither side blocks on a full pipe.
  std::signal(SIGPIPE, SIG_IGN);
  size_t fed = 0;
  int inFd = in[1];
  if (stdinText.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        } else {
          (i == 0 ? outOpen : errOpen) = false;
        }
        if (n > 0 && watch) watch(pid, result);
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(inFd, stdinText.data() + fed, stdinText.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n <= 0 || fed == stdinText.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

// Runs the built quorvel-cli with the given arguments.
inline CliResult RunCli(const std::vector<std::string>& args, const std::string& stdinText = "",
                        const OutputWatch& watch = {}) {
  std::vector<std::string> argv{QUORVEL_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, stdinText, watch);
}

}  // namespace quorvel::test
