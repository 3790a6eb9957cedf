/*
 * Starts child processes with controlled surroundings and collects their output and fate. Start
 * forks and hands back the pid and two pipe ends; Collect reads both pipes to their end and reaps
 * the child. The run functions do the two in one go, while BackgroundTool keeps the handles
 * between them so that a test can signal or pause the child. A child that could not be started
 * shows up as exit status -1 with no signal.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#ifndef TRACKJOIN_BINARY
#error "TRACKJOIN_BINARY must name the built tool"
#endif

namespace support {

namespace {

struct Captured {
  int exit_status = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// End of file and a read error both close the stream for the caller; one call takes at most 4096
// bytes, and the poll loop comes back for the rest.
void Drain(int fd, std::string& into, bool& open) {
  char chunk[4096];
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got > 0) {
    into.append(chunk, static_cast<size_t>(got));
  } else {
    open = false;
  }
}

struct Started {
  pid_t pid = -1;
  int out = -1;  // read ends of the child's standard output and error
  int err = -1;
};

// The parent must close its copies of the write ends after the fork, or Collect would never see
// end of file. If fork fails, pid is -1 and the pipes simply read as empty.
Started Start(const std::vector<std::string>& argv, const ToolLimits& limits) {
  Started started;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return started;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    // Standard input is empty, so a child that reads it gets end of file instead of waiting on the
    // test's terminal.
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    // The child starts as a shell starts a command, whatever this process
    // holds back; and a signal that ends it leaves no core file.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Ignored signals stay ignored across exec, whereas handlers would be reset.
    for (const int signal_number : limits.ignored_signals) ::signal(signal_number, SIG_IGN);
    // putenv keeps the pointer itself; the strings live in the child's copy of memory until exec
    // has copied the environment.
    for (const std::string& variable : limits.environment) ::putenv(const_cast<char*>(variable.c_str()));
    if (limits.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(*limits.file_size_limit), static_cast<rlim_t>(*limits.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The folder is entered before the user changes, so it is reached with the test's own rights.
    if (!limits.working_directory.empty() && ::chdir(limits.working_directory.c_str()) != 0) _exit(126);
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (limits.user && (::setgid(*limits.user) != 0 || ::setuid(*limits.user) != 0)) _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // _exit skips the exit handlers and the stdio buffers copied from the test process, which
    // would otherwise run or be written twice. 127 is the shell's status for a command that was
    // not found.
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  started.pid = pid;
  started.out = out_pipe[0];
  started.err = err_pipe[0];
  return started;
}

// Reads the child's output to its end, then waits for it.
Captured Collect(const Started& started) {
  // Both pipes are polled together because a child that fills one blocks until it is read; reading
  // them one after the other could hang both sides.
  Captured result;
  bool out_open = started.out >= 0;
  bool err_open = started.err >= 0;
  while (out_open || err_open) {
    pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) break;
    // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and ends this
    // stream.
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) Drain(started.out, result.out, out_open);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) Drain(started.err, result.err, err_open);
  }
  if (started.out >= 0) ::close(started.out);
  if (started.err >= 0) ::close(started.err);
  int status = 0;
  // The check for a positive pid matters: waitpid(-1) would reap whichever child ended first.
  if (started.pid > 0 && ::waitpid(started.pid, &status, 0) == started.pid) {
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  return result;
}

Captured Spawn(const std::vector<std::string>& argv, const ToolLimits& limits) { return Collect(Start(argv, limits)); }

}  // namespace

std::string ToolPath() { return TRACKJOIN_BINARY; }

ToolResult RunCommand(const std::vector<std::string>& argv, const ToolLimits& limits) {
  Captured captured = Spawn(argv, limits);
  return ToolResult{captured.exit_status, captured.signal, std::move(captured.out), std::move(captured.err)};
}

ToolResult RunTool(const std::vector<std::string>& args, const ToolLimits& limits) {
  std::vector<std::string> argv{TRACKJOIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, limits);
}

std::string RunProgram(const std::vector<std::string>& argv, int* exit_status) {
  Captured captured = Spawn(argv, ToolLimits{});
  if (exit_status != nullptr) *exit_status = captured.exit_status;
  return captured.out;
}

BackgroundTool::BackgroundTool(const std::vector<std::string>& args, const ToolLimits& limits) {
  std::vector<std::string> argv{TRACKJOIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const Started started = Start(argv, limits);
  pid_ = started.pid;
  out_ = started.out;
  err_ = started.err;
}

// After Wait() the pid is -1 and nothing is left to do. SIGKILL also ends a tool that is still
// stopped by Pause().
BackgroundTool::~BackgroundTool() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Wait();
}

bool BackgroundTool::Running() const {
  // With WNOHANG, waitid also returns 0 when nothing has ended, and si_pid staying 0 tells the
  // cases apart. A stopped tool counts as running.
  siginfo_t info{};
  // WNOWAIT leaves an ended child to Wait().
  return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

bool BackgroundTool::Signal(int signal_number) const { return pid_ > 0 && ::kill(pid_, signal_number) == 0; }

bool BackgroundTool::Pause() const {
  // The signal alone proves nothing, since kill also succeeds on an ended child not yet reaped;
  // si_code below tells a stop from an end.
  if (!Signal(SIGSTOP)) return false;
  siginfo_t info{};
  // WNOWAIT leaves an ended child to Wait().
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) == 0 &&
         info.si_code == CLD_STOPPED;
}

bool BackgroundTool::Resume() const { return Signal(SIGCONT); }

ToolResult BackgroundTool::Wait() {
  Captured captured = Collect(Started{pid_, out_, err_});
  // Forgetting the pid keeps the destructor and Signal() from hitting an unrelated process that
  // later gets the same number.
  pid_ = -1;
  out_ = -1;
  err_ = -1;
  return ToolResult{captured.exit_status, captured.signal, std::move(captured.out), std::move(captured.err)};
}

bool HaveProgram(const std::string& program) {
  int status = -1;
  // "command -v" is built into the shell and exits with 0 only when it finds the name.
  RunProgram({"sh", "-c", "command -v " + program}, &status);
  return status == 0;
}

}  // namespace support
