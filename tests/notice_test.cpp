// The terminal form of the notice service: exact bytes on standard output, one line of
// standard input consumed per notice, and no wait when there is no input to wait for.
// Each case runs in a child process whose standard streams are pipes of the test.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notice.h"

namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

enum class Input { kPipe, kPipeLeftOpen, kDevNull, kClosed };

struct Child {
  pid_t pid = -1;
  int input = -1;   // write end of the child's standard input, when it is a pipe
  int output = -1;  // read end of the child's standard output
};

struct Outcome {
  bool ended = false;  // false: still running at the deadline (it was killed)
  int exit_code = -1;  // -1 unless it exited normally
  std::string out;
};

// Starts `body` in a child process with the given standard input and a pipe as
// standard output; the child exits with 0 when `body` returns.
Child start(const std::function<void()>& body, Input input, const std::string& input_text) {
  int out_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (::pipe(out_pipe) != 0) ADD_FAILURE() << "pipe";
  if ((input == Input::kPipe || input == Input::kPipeLeftOpen) && ::pipe(in_pipe) != 0)
    ADD_FAILURE() << "pipe";
  std::fflush(stdout);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    switch (input) {
      case Input::kPipe:
      case Input::kPipeLeftOpen:
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        break;
      case Input::kDevNull: {
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
        break;
      }
      case Input::kClosed:
        ::close(STDIN_FILENO);
        break;
    }
    body();
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(out_pipe[1]);
  child.output = out_pipe[0];
  if (in_pipe[0] >= 0) {
    ::close(in_pipe[0]);
    child.input = in_pipe[1];
    // Small inputs fit in the pipe's buffer, so this does not wait for the child.
    if (!input_text.empty() &&
        ::write(child.input, input_text.data(), input_text.size()) !=
            static_cast<ssize_t>(input_text.size()))
      ADD_FAILURE() << "short write to the child's input";
    if (input == Input::kPipe) {
      ::close(child.input);
      child.input = -1;
    }
  }
  return child;
}

// Collects the child's output until it ends or `limit` passes; a child still
// running then is killed and reported as not ended.
Outcome finish(Child& child, milliseconds limit = milliseconds(5000)) {
  Outcome outcome;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{child.output, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    ssize_t got = ::read(child.output, chunk, sizeof chunk);
    if (got <= 0) break;  // end of output: the child has ended or closed it
    outcome.out.append(chunk, static_cast<size_t>(got));
  }
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child.pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    ::usleep(10000);
  }
  if (done == child.pid) {
    outcome.ended = true;
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  } else {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
  }
  ::close(child.output);
  if (child.input >= 0) ::close(child.input);
  return outcome;
}

Outcome run(const std::function<void()>& body, Input input, const std::string& input_text = "") {
  Child child = start(body, input, input_text);
  return finish(child);
}

// Writes what is left on standard input to standard output, after a marker line.
void echo_rest_of_input() {
  std::string rest;
  char chunk[256];
  ssize_t got;
  while ((got = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0) rest.append(chunk, static_cast<size_t>(got));
  std::printf("rest: %s", rest.c_str());
}

struct TextCase {
  const char* name;
  std::string text;
};

class ExactText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExactText, IsWrittenAsTitleColonTextAndOneLineFeed) {
  const std::string text = GetParam().text;
  Outcome outcome = run([&] { notice::show("Zentrolix", text); }, Input::kPipe, "\n");
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "Zentrolix: " + text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    TerminalForm, ExactText,
    ::testing::Values(
        TextCase{"plain", "About to call Zentrolix"},
        TextCase{"banner_with_trailing_blanks", std::string(110, 'v') + std::string(18, ' ')},
        TextCase{"failure_text_with_line_feeds",
                 "zentrolix: severe (24): end-of-file during read, unit 98, file /t/PardisoData.TXT\n"
                 "Image              PC\n"},
        TextCase{"empty", ""},
        TextCase{"percent_signs_and_raw_bytes", "100% %s %n \xff\xfe"},
        TextCase{"embedded_zero_byte", "before\0after"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalForm, TextIsNotReadBeyondItsLength) {
  // A fixed-length buffer with no terminating zero, followed by other bytes.
  const char buffer[] = {'b', 'a', 'n', 'n', 'e', 'r', ' ', ' ', 'X', 'Y'};
  Outcome outcome = run([&] { notice::show("Zentrolix", std::string_view(buffer, 8)); },
                        Input::kPipe, "\n");
  EXPECT_EQ(outcome.out, "Zentrolix: banner  \n");
}

TEST(TerminalForm, NoticesComeInOrderAfterEarlierBufferedOutput) {
  Outcome outcome = run(
      [] {
        std::printf("buffered ");  // still in the stdio buffer when the notice comes
        notice::show("Zentrolix", "About to call Zentrolix");
        std::printf("between\n");
        notice::show("Zentrolix", "Back from Zentrolix");
      },
      Input::kPipe, "\n\n");
  EXPECT_EQ(outcome.out,
            "buffered Zentrolix: About to call Zentrolix\nbetween\nZentrolix: Back from Zentrolix\n");
}

TEST(TerminalForm, EachNoticeConsumesExactlyOneLine) {
  const std::string long_line(10000, 'x');
  Outcome outcome = run(
      [] {
        notice::show("T", "one");
        notice::show("T", "two");
        echo_rest_of_input();
      },
      Input::kPipe, "\n" + long_line + "\nthird line\nfourth\n");
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.out, "T: one\nT: two\nrest: third line\nfourth\n");
}

struct NoInputCase {
  const char* name;
  Input input;
  std::string text;
};

class WithoutInput : public ::testing::TestWithParam<NoInputCase> {};

// The run goes on at once when there is no line to wait for, and every notice is
// still written.
TEST_P(WithoutInput, EveryNoticeIsShownAndNoneWaits) {
  Outcome outcome = run(
      [] {
        notice::show("Zentrolix", "About to call Zentrolix");
        notice::show("Zentrolix", "Back from Zentrolix");
        std::printf("done\n");
      },
      GetParam().input, GetParam().text);
  ASSERT_TRUE(outcome.ended) << "the notices waited for input that cannot come";
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out,
            "Zentrolix: About to call Zentrolix\nZentrolix: Back from Zentrolix\ndone\n");
}

INSTANTIATE_TEST_SUITE_P(
    TerminalForm, WithoutInput,
    ::testing::Values(NoInputCase{"dev_null", Input::kDevNull, ""},
                      NoInputCase{"closed_descriptor", Input::kClosed, ""},
                      NoInputCase{"empty_pipe", Input::kPipe, ""},
                      NoInputCase{"last_line_without_line_feed", Input::kPipe, "\npartial"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalForm, WaitsForTheLineWhileInputIsOpen) {
  Child child = start(
      [] {
        notice::show("T", "waiting");
        std::printf("went on\n");
      },
      Input::kPipeLeftOpen, "no line feed yet");
  // The notice is out, but the child must not go on before the line ends.
  std::string seen;
  char chunk[256];
  pollfd readable{child.output, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + milliseconds(300);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::poll(&readable, 1, 50) > 0) {
      ssize_t got = ::read(child.output, chunk, sizeof chunk);
      if (got <= 0) break;
      seen.append(chunk, static_cast<size_t>(got));
    }
  }
  EXPECT_EQ(seen, "T: waiting\n");
  ASSERT_EQ(::write(child.input, "\n", 1), 1);
  Outcome outcome = finish(child);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(seen + outcome.out, "T: waiting\nwent on\n");
}

TEST(TerminalForm, PromptsOnlyWhenInputIsATerminal) {
  int terminal = -1;
  std::fflush(stdout);
  pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    notice::show("T", "text");
    ::_exit(0);
  }
  std::string seen;
  char chunk[256];
  pollfd readable{terminal, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
  while (seen.find("continue") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (::poll(&readable, 1, 50) <= 0) continue;
    ssize_t got = ::read(terminal, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<size_t>(got));
  }
  // The terminal turns the line feed into CR LF.
  EXPECT_EQ(seen, "T: text\r\nPress Enter to continue. ");
  ASSERT_EQ(::write(terminal, "\n", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(terminal);
}

TEST(TerminalForm, OutputWithNoReaderDoesNotEndTheRun) {
  // Standard output is a pipe whose reader is gone: writing to it must neither
  // kill the process with SIGPIPE nor stop the run.
  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  ::close(out_pipe[0]);
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::close(out_pipe[1]);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    notice::show("Zentrolix", "About to call Zentrolix");
    notice::show("Zentrolix", "Back from Zentrolix");
    ::_exit(7);
  }
  ::close(out_pipe[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(HeadlessService, ShowsNoStopDialogAndWritesNothing) {
  Outcome outcome = run(
      [] { std::printf("%s\n", notice::show_stop_dialog("Zentrolix run-time error", "text") ? "shown" : "not shown"); },
      Input::kDevNull);
  EXPECT_EQ(outcome.out, "not shown\n");
}

// The real service, started without a display: the terminal form, without loading
// the desktop toolkit.
TEST(DesktopServiceWithoutDisplay, FallsBackToTheTerminalAndLoadsNoToolkit) {
  Outcome outcome = run(
      [] {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::vector<const char*> argv = {ZX_NOTICE_TOOL, "plain", "Zentrolix", "banner  ",
                                         "stop", "Zentrolix run-time error", "failure\ntext",
                                         "plain", "Zentrolix", "last", "toolkit", nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
      },
      Input::kPipe, "\n\nleft over\n");
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out,
            "Zentrolix: banner  \nclosed 1\nstop 2 not shown\nZentrolix: last\nclosed 3\n"
            "toolkit not loaded\n");
}

}  // namespace
