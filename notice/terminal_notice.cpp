#include "terminal_notice.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include "retry_after_signal.h"

namespace notice::terminal {
namespace {

constexpr std::string_view kPrompt = "Press Enter to continue.";

// Writes all of the pieces with as few writev calls as the descriptor allows
// (normally one), resuming after partial writes and interruptions.
void write_all(int fd, iovec* pieces, int count) {
  while (count > 0) {
    ssize_t written = zx::retry_after_signal(ssize_t{-1}, ::writev, fd, pieces, count);
    if (written < 0) return;  // closed or broken output: the notice is lost, the run goes on
    auto left = static_cast<size_t>(written);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
}

// A write to a pipe whose reader has gone would raise SIGPIPE and end the process;
// a notice that cannot be shown must not stop the run, so SIGPIPE is held back
// during the write and a pending one raised by it is discarded.
void write_without_sigpipe(int fd, iovec* pieces, int count) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
  write_all(fd, pieces, count);
  if (!was_pending) {
    timespec no_wait{};
    zx::retry_after_signal(-1, ::sigtimedwait, &pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

iovec piece(std::string_view text) {
  return iovec{const_cast<char*>(text.data()), text.size()};
}

// Reads standard input up to and including one line feed, a byte at a time so
// that nothing of the following lines is consumed. End of input, a missing or
// unreadable descriptor, or a hang-up ends the wait.
void await_one_line() {
  for (;;) {
    char byte;
    ssize_t got = zx::retry_after_signal(ssize_t{-1}, ::read, STDIN_FILENO, &byte, size_t{1});
    if (got == 1) {
      if (byte == '\n') return;
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    // Non-blocking standard input: wait for it to become readable.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (zx::retry_after_signal(-1, ::poll, &input, nfds_t{1}, -1) < 0) return;
  }
}

// The prompt goes to the terminal the user sees: standard output if it is one,
// otherwise standard error if that is.
void prompt_if_interactive() {
  if (!::isatty(STDIN_FILENO)) return;
  int fd = ::isatty(STDOUT_FILENO) ? STDOUT_FILENO
           : ::isatty(STDERR_FILENO) ? STDERR_FILENO
                                     : -1;
  if (fd < 0) return;
  iovec pieces[] = {piece(kPrompt), piece(" ")};
  write_without_sigpipe(fd, pieces, 2);
}

}  // namespace

void show(std::string_view title, std::string_view text) {
  // Anything the program put into the stdio buffer goes out first, to keep order.
  std::fflush(stdout);
  iovec pieces[] = {piece(title), piece(": "), piece(text), piece("\n")};
  write_without_sigpipe(STDOUT_FILENO, pieces, 4);
  prompt_if_interactive();
  await_one_line();
}

}  // namespace notice::terminal
