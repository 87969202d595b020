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

// The most that one wait takes from standard input without finding a line feed: an
// endless line (/dev/zero, a stream that never ends its line) must not hold the run.
constexpr int kLongestWait = 4096;

// Waits for one line on standard input: takes bytes up to and including a line feed,
// or kLongestWait bytes that hold none. Input is read in blocks through the stdio
// buffer of stdin, which keeps what follows the line for the next notice (lines typed
// or piped ahead acknowledge one notice each) and is read again only when it is empty.
// End of input, a missing or unreadable descriptor, or a hang-up ends the wait.
void await_one_line() {
  ::flockfile(stdin);
  // A terminal gives more lines after an end of input: each wait asks anew.
  std::clearerr(stdin);
  for (int taken = 0; taken < kLongestWait;) {
    int byte = zx::retry_after_signal(EOF, [] { return ::getc_unlocked(stdin); });
    if (byte == '\n') break;
    if (byte != EOF) {
      ++taken;
      continue;
    }
    // The end of input sets the end-of-file flag; a read that failed sets the error flag.
    if (!std::ferror(stdin) || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    // Non-blocking standard input: wait for it to become readable.
    std::clearerr(stdin);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (zx::retry_after_signal(-1, ::poll, &input, nfds_t{1}, -1) < 0) break;
  }
  ::funlockfile(stdin);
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
