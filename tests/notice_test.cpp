// The terminal form of the notice service: exact bytes on standard output, one line of
// standard input (at most 4 KiB of it) consumed per notice, and no wait when there is
// no input to wait for. Each case runs in a child process whose standard streams are
// pipes of the test (or pseudo-terminals, /dev/null and /dev/zero).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "notice.h"

namespace zx_test {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// kTerminal: a pseudo-terminal in its usual line mode, where Ctrl-D ends the input.
enum class Input { kPipe, kPipeLeftOpen, kTerminal, kDevNull, kDevZero, kClosed };

struct Child {
  pid_t pid = -1;
  int input = -1;   // write end of the child's standard input, when it is a pipe
  int output = -1;  // read end of the child's standard output
};

struct Outcome {
  bool ended = false;  // false: still running at the deadline (it was killed)
  int exit_code = -1;  // -1 unless it exited normally
  std::string out;
  std::string err;     // collected only where a test gives the child its own standard error
};

// Writes the whole text to the child's standard input. Should the child be gone, the
// write fails instead of ending the test process with SIGPIPE; only this write
// ignores the signal, so that the children still meet its default action.
bool type_into(int input, std::string_view text) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  bool whole = ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::sigaction(SIGPIPE, &previous, nullptr);
  return whole;
}

// Starts `body` in a child process with the given standard input and a pipe as
// standard output; the child exits with 0 when `body` returns.
Child start(const std::function<void()>& body, Input input, const std::string& input_text) {
  int out_pipe[2];
  int in_pipe[2] = {-1, -1};  // read end for the child, write end for the test
  if (::pipe(out_pipe) != 0) ADD_FAILURE() << "pipe";
  if ((input == Input::kPipe || input == Input::kPipeLeftOpen) && ::pipe(in_pipe) != 0)
    ADD_FAILURE() << "pipe";
  if (input == Input::kTerminal && ::openpty(&in_pipe[1], &in_pipe[0], nullptr, nullptr, nullptr) != 0)
    ADD_FAILURE() << "openpty";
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
      case Input::kTerminal:
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        break;
      case Input::kDevNull:
      case Input::kDevZero: {
        int device = ::open(input == Input::kDevNull ? "/dev/null" : "/dev/zero", O_RDONLY);
        ::dup2(device, STDIN_FILENO);
        ::close(device);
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
    // Small inputs fit in the pipe's buffer, so this does not wait for the child; a
    // larger one is taken by a child that reads all of its input before it writes much.
    if (!type_into(child.input, input_text)) ADD_FAILURE() << "short write to the child's input";
    if (input == Input::kPipe) {
      ::close(child.input);
      child.input = -1;
    }
  }
  return child;
}

// One output of a child and where the test collects it.
struct Capture {
  int fd;
  std::string* text;
};

// Reads each output until it ends or `deadline` passes, calling `after_read` after
// every chunk, and closes them.
void capture(std::vector<Capture> outputs, Clock::time_point deadline,
             const std::function<void()>& after_read = {}) {
  while (!outputs.empty()) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> readable;
    for (const Capture& output : outputs) readable.push_back(pollfd{output.fd, POLLIN, 0});
    if (::poll(readable.data(), readable.size(), static_cast<int>(left.count())) <= 0) break;
    for (size_t i = readable.size(); i-- > 0;) {
      if (readable[i].revents == 0) continue;
      char chunk[4096];
      ssize_t got = ::read(outputs[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        outputs[i].text->append(chunk, static_cast<size_t>(got));
      } else {  // ended: the child is gone or closed it (a terminal then reads EIO)
        ::close(outputs[i].fd);
        outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (after_read) after_read();
  }
  for (const Capture& output : outputs) ::close(output.fd);
}

// Waits for the child until `deadline`; one still running then is killed and
// reported as not ended.
void reap(pid_t pid, Clock::time_point deadline, Outcome& outcome) {
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    ::usleep(10000);
  }
  if (done == pid) {
    outcome.ended = true;
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  } else {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// Collects the child's output until it ends or `limit` passes; a child still
// running then is killed and reported as not ended.
Outcome finish(Child& child, milliseconds limit = milliseconds(5000)) {
  Outcome outcome;
  auto deadline = Clock::now() + limit;
  capture({{child.output, &outcome.out}}, deadline);
  reap(child.pid, deadline, outcome);
  if (child.input >= 0) ::close(child.input);
  return outcome;
}

Outcome run(const std::function<void()>& body, Input input, const std::string& input_text = "") {
  Child child = start(body, input, input_text);
  return finish(child);
}

// Writes what is left on standard input to standard output, after a marker. It reads
// through stdin, as the notices do: what they read ahead is in its buffer.
void echo_rest_of_input() {
  std::string rest;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) rest.append(chunk, got);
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
    [](const auto& instance) { return std::string(instance.param.name); });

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

struct LineCase {
  const char* name;
  std::string input;
  std::string rest;  // what the two notices leave of the input
};

void PrintTo(const LineCase& line_case, std::ostream* out) { *out << line_case.name; }

class Acknowledgement : public ::testing::TestWithParam<LineCase> {};

// Each notice takes one line, up to and including its line feed, or the first 4096
// bytes of a longer line, whose rest goes to the next notice.
TEST_P(Acknowledgement, EachNoticeTakesOneLineOrItsFirst4KiB) {
  Outcome outcome = run(
      [] {
        notice::show("T", "one");
        notice::show("T", "two");
        echo_rest_of_input();
      },
      Input::kPipe, GetParam().input);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.out, "T: one\nT: two\nrest: " + GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    TerminalForm, Acknowledgement,
    ::testing::Values(
        LineCase{"one_line_each", "\nsecond\nthird line\nfourth\n", "third line\nfourth\n"},
        LineCase{"line_feed_as_the_4096th_byte", "\n" + std::string(4095, 'x') + "\nnext\n", "next\n"},
        LineCase{"line_feed_as_the_4097th_byte", "\n" + std::string(4096, 'x') + "\nnext\n",
                 "\nnext\n"},
        LineCase{"long_line_taken_4096_bytes_a_notice", std::string(10000, 'x') + "\nnext\n",
                 std::string(10000 - 2 * 4096, 'x') + "\nnext\n"}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(TerminalForm, EachWaitTakesAtMost4KiBOfAMegabyteWithoutLineFeed) {
  const std::string input(1 << 20, 'x');
  Outcome outcome = run(
      [] {
        notice::show("T", "one");
        notice::show("T", "two");
        notice::show("T", "three");
        echo_rest_of_input();
      },
      Input::kPipe, input);
  ASSERT_TRUE(outcome.ended);
  const std::string expected = "T: one\nT: two\nT: three\nrest: " + input.substr(3 * 4096);
  EXPECT_TRUE(outcome.out == expected) << "output of " << outcome.out.size() << " bytes, expected "
                                       << expected.size();
}

struct InputCase {
  const char* name;
  Input input;
  std::string text;
};

void PrintTo(const InputCase& input_case, std::ostream* out) { *out << input_case.name; }

class NothingToWaitFor : public ::testing::TestWithParam<InputCase> {};

// The run goes on at once when there is no line to wait for, or when the lines came
// ahead, and every notice is still written.
TEST_P(NothingToWaitFor, EveryNoticeIsShownAndNoneWaits) {
  Outcome outcome = run(
      [] {
        notice::show("Zentrolix", "banner");
        notice::show("Zentrolix", "About to call Zentrolix");
        notice::show("Zentrolix", "Back from Zentrolix");
        std::printf("done\n");
      },
      GetParam().input, GetParam().text);
  ASSERT_TRUE(outcome.ended) << "the notices waited for input that cannot come or has come";
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out,
            "Zentrolix: banner\nZentrolix: About to call Zentrolix\nZentrolix: Back from Zentrolix\n"
            "done\n");
}

INSTANTIATE_TEST_SUITE_P(
    TerminalForm, NothingToWaitFor,
    ::testing::Values(InputCase{"dev_null", Input::kDevNull, ""},
                      InputCase{"closed_descriptor", Input::kClosed, ""},
                      InputCase{"empty_pipe", Input::kPipe, ""},
                      InputCase{"last_line_without_line_feed", Input::kPipe, "\npartial"},
                      // An endless line: each notice takes its bound of it.
                      InputCase{"dev_zero", Input::kDevZero, ""},
                      // One line a notice, typed ahead; the writer keeps its end open.
                      InputCase{"three_lines_ahead_input_left_open", Input::kPipeLeftOpen,
                                  "\n\n\n"}),
    [](const auto& instance) { return std::string(instance.param.name); });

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
  ASSERT_TRUE(type_into(child.input, "\n"));
  Outcome outcome = finish(child);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(seen + outcome.out, "T: waiting\nwent on\n");
}

// Reads `fd` until what came holds `wanted` or `limit` passes.
std::string read_until(int fd, std::string_view wanted, milliseconds limit = milliseconds(5000)) {
  std::string seen;
  auto deadline = Clock::now() + limit;
  while (seen.find(wanted) == std::string::npos && Clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    char chunk[256];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<size_t>(got));
  }
  return seen;
}

// The state of the process as /proc tells it: 'R' running, 'S' asleep in a blocking
// call, 'Z' ended, and so on; 0 when it cannot be read.
char process_state(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return 0;
  char state = 0;
  // The name in parentheses may hold blanks; the state follows its closing one.
  if (std::fscanf(stat, "%*d (%*[^)]) %c", &state) != 1) state = 0;
  std::fclose(stat);
  return state;
}

// A terminal gives lines again after an end of input (Ctrl-D): it ends the wait of the
// notice it answers, and the next notice waits for a line of its own.
TEST(TerminalForm, EndOfInputOnATerminalEndsOnlyTheWaitItAnswers) {
  Child child = start(
      [] {
        int null_fd = ::open("/dev/null", O_WRONLY);  // the prompt goes nowhere
        ::dup2(null_fd, STDERR_FILENO);
        notice::show("T", "one");
        notice::show("T", "two");
        std::printf("went on\n");
      },
      Input::kTerminal, "\x04");
  std::string seen = read_until(child.output, "T: two\n");
  auto deadline = Clock::now() + milliseconds(5000);
  char state = 0;
  while ((state = process_state(child.pid)) == 'R' && Clock::now() < deadline) ::usleep(1000);
  EXPECT_EQ(state, 'S') << "the second notice did not wait for its line";
  EXPECT_TRUE(type_into(child.input, "\n"));
  Outcome outcome = finish(child);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(seen + outcome.out, "T: one\nT: two\nwent on\n");
}

class WaitingInput : public ::testing::TestWithParam<bool> {};

// A signal caught while the notice waits (its handler installed without SA_RESTART)
// interrupts the read, or the poll on a non-blocking input; the wait goes on and
// still takes exactly the one line.
TEST_P(WaitingInput, OutlastsACaughtSignal) {
  const bool non_blocking = GetParam();
  Child child = start(
      [non_blocking] {
        if (non_blocking)
          ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        struct sigaction caught {};
        caught.sa_handler = [](int) { (void)!::write(STDOUT_FILENO, "caught\n", 7); };
        ::sigaction(SIGUSR1, &caught, nullptr);
        notice::show("T", "waiting");
        echo_rest_of_input();
      },
      Input::kPipeLeftOpen, "");
  std::string seen = read_until(child.output, "T: waiting\n");
  // The signal must come while the notice is blocked waiting.
  auto deadline = Clock::now() + milliseconds(5000);
  char state = 0;
  while ((state = process_state(child.pid)) == 'R' && Clock::now() < deadline) ::usleep(1000);
  if (state == 'S') {
    ASSERT_EQ(::kill(child.pid, SIGUSR1), 0);
    seen += read_until(child.output, "caught\n");
    EXPECT_TRUE(type_into(child.input, "\nleft\n")) << "the child is gone";
  } else {
    ADD_FAILURE() << "the notice did not wait for its line (state " << state << ")";
  }
  ::close(child.input);
  child.input = -1;
  Outcome outcome = finish(child);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(seen + outcome.out, "T: waiting\ncaught\nrest: left\n");
}

INSTANTIATE_TEST_SUITE_P(TerminalForm, WaitingInput, ::testing::Bool(), [](const auto& instance) {
  return std::string(instance.param ? "non_blocking" : "blocking");
});

// What stands behind one of the child's standard streams in the prompt cases.
enum class Stream { kTerminal, kPipe, kDevNull };
enum class PromptOn { kNowhere, kOutput, kError };

struct PromptCase {
  Stream in, out, err;
  PromptOn prompt;
};

// One standard stream of the child: the descriptor it gets, and the test's end of it
// (none for /dev/null).
struct Ends {
  int child = -1;
  int test = -1;
};

// Terminals are raw, so that what is read from them is exactly what was written (no
// carriage return added before a line feed).
Ends open_stream(Stream kind, bool is_input) {
  Ends ends;
  switch (kind) {
    case Stream::kTerminal: {
      if (::openpty(&ends.test, &ends.child, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty";
        break;
      }
      termios mode{};
      ::tcgetattr(ends.child, &mode);
      ::cfmakeraw(&mode);
      ::tcsetattr(ends.child, TCSANOW, &mode);
      break;
    }
    case Stream::kPipe: {
      int fds[2] = {-1, -1};
      if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
      ends.child = is_input ? fds[0] : fds[1];
      ends.test = is_input ? fds[1] : fds[0];
      break;
    }
    case Stream::kDevNull:
      ends.child = ::open("/dev/null", O_RDWR);
      break;
  }
  return ends;
}

constexpr std::string_view kPrompt = "Press Enter to continue. ";

// Shows one notice in a child whose standard streams are as `streams` says and
// collects its standard output and error. The acknowledging line is typed once the
// expected prompt has shown, as a user would (at once when none is expected); a
// child still waiting at the deadline is killed.
Outcome show_with_streams(const PromptCase& streams) {
  Ends ends[3] = {open_stream(streams.in, true), open_stream(streams.out, false),
                  open_stream(streams.err, false)};
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(ends[fd].child, fd);
    for (const Ends& end : ends) {
      ::close(end.child);
      if (end.test >= 0) ::close(end.test);
    }
    notice::show("T", "text");
    ::_exit(0);
  }
  for (const Ends& end : ends) ::close(end.child);

  Outcome outcome;
  const int typing = ends[0].test;  // the test's end of standard input, if any
  bool typed = false;
  auto type_line = [&] { typed = type_into(typing, "\n"); };
  bool wait_for_prompt = streams.in == Stream::kTerminal && streams.prompt != PromptOn::kNowhere;
  if (typing >= 0 && !wait_for_prompt) type_line();

  std::vector<Capture> outputs;
  if (ends[1].test >= 0) outputs.push_back({ends[1].test, &outcome.out});
  if (ends[2].test >= 0) outputs.push_back({ends[2].test, &outcome.err});
  auto deadline = Clock::now() + milliseconds(5000);
  capture(outputs, deadline, [&] {
    bool prompted = (outcome.out + outcome.err).find(kPrompt) != std::string::npos;
    if (!typed && wait_for_prompt && prompted) type_line();
  });
  reap(pid, deadline, outcome);
  if (typing >= 0) ::close(typing);
  return outcome;
}

// Names a case by its streams, "in_terminal_out_pipe_err_null" and the like.
std::string name_of(const PromptCase& streams) {
  auto name = [](Stream kind) {
    return kind == Stream::kTerminal ? "terminal" : kind == Stream::kPipe ? "pipe" : "null";
  };
  return std::string("in_") + name(streams.in) + "_out_" + name(streams.out) + "_err_" +
         name(streams.err);
}

void PrintTo(const PromptCase& streams, std::ostream* out) { *out << name_of(streams); }

class Prompt : public ::testing::TestWithParam<PromptCase> {};

// The prompt goes to the terminal the user sees, once, after the notice line, and only
// when the answer is to be typed on a terminal.
TEST_P(Prompt, ShowsOnceOnTheTerminalTheUserSees) {
  const PromptCase& streams = GetParam();
  Outcome outcome = show_with_streams(streams);
  EXPECT_TRUE(outcome.ended) << "still waiting for a line: no prompt was shown to answer";
  EXPECT_EQ(outcome.exit_code, 0);
  const std::string prompt(kPrompt);
  if (streams.out != Stream::kDevNull) {  // what goes to /dev/null cannot be seen
    EXPECT_EQ(outcome.out, "T: text\n" + (streams.prompt == PromptOn::kOutput ? prompt : ""));
  }
  EXPECT_EQ(outcome.err, streams.prompt == PromptOn::kError ? prompt : "");
}

constexpr Stream kTerminal = Stream::kTerminal, kPipe = Stream::kPipe, kNull = Stream::kDevNull;

INSTANTIATE_TEST_SUITE_P(
    TerminalForm, Prompt,
    ::testing::Values(
        // Input from a terminal: standard output if it is a terminal, else standard error.
        PromptCase{kTerminal, kTerminal, kTerminal, PromptOn::kOutput},
        PromptCase{kTerminal, kTerminal, kPipe, PromptOn::kOutput},
        PromptCase{kTerminal, kPipe, kTerminal, PromptOn::kError},
        PromptCase{kTerminal, kNull, kTerminal, PromptOn::kError},
        PromptCase{kTerminal, kPipe, kPipe, PromptOn::kNowhere},
        PromptCase{kTerminal, kPipe, kNull, PromptOn::kNowhere},
        // Input from anything else: never, whatever the outputs are.
        PromptCase{kPipe, kTerminal, kTerminal, PromptOn::kNowhere},
        PromptCase{kNull, kTerminal, kTerminal, PromptOn::kNowhere},
        PromptCase{kPipe, kTerminal, kPipe, PromptOn::kNowhere},
        PromptCase{kNull, kPipe, kTerminal, PromptOn::kNowhere},
        PromptCase{kPipe, kPipe, kNull, PromptOn::kNowhere}),
    [](const auto& instance) { return name_of(instance.param); });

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
}  // namespace zx_test
