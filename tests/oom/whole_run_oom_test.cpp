// Whole runs of the built program with memory that cannot be had. A plain run
// first counts the allocations made from main on; then the run is repeated for
// every N with the N-th allocation failing (once, or from N on), through the
// preloaded shim of failing_allocations.c. Each run happens in a fresh folder,
// headless, with the sample data and an older result file of other content.
//
// Every run has to end in a documented way: exit code 0 with the solver's code in
// a whole result file (0, or -14 when the failure hit the solver), or 41 or 98 with
// the failure text (or the report's note that it had no memory for it) on standard
// error; never a signal. The data file stays as it was, and the result file is
// either whole or exactly the older one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ordering_library_notes.h"
#include "support/child_process.h"

extern char** environ;

namespace zx_test {
namespace {

const std::string kProgram = ZX_PROGRAM_PATH;
const std::string kShim = ZX_OOM_SHIM_PATH;
const std::string kSampleData = ZX_SAMPLE_DATA_PATH;
const std::string kOlderResult(400, '#');
constexpr std::size_t kWholeResultSize = 345;
constexpr int kSolverOutOfMemory = -14;
constexpr unsigned kRunTimeLimitSeconds = 120;  // a run that hangs ends by SIGALRM

// The counts that the shim keeps in its report file, ahead of an optional stack.
struct ShimCounts {
  std::uint64_t allocations;
  std::uint64_t failed;
  std::uint64_t first_failed;
};

enum class Failing { kNone, kOnce, kFromThenOn };

const char* name_of(Failing failing) {
  switch (failing) {
    case Failing::kNone:
      return "none";
    case Failing::kOnce:
      return "once";
    case Failing::kFromThenOn:
      return "from then on";
  }
  return "?";
}

void PrintTo(Failing failing, std::ostream* out) { *out << name_of(failing); }

struct RunRequest {
  std::uint64_t fail_at = 0;  // 0: no allocation fails
  Failing failing = Failing::kNone;
  bool with_stack = false;  // the shim writes the stack of the first failed allocation
};

struct RunOutcome {
  RunRequest request;
  int exit_code = -1;  // -1 when a signal ended the run
  int signal = 0;
  std::string out, err;
  std::string data, result;  // the two files after the run
  ShimCounts counts{};
  std::string stack;  // as backtrace_symbols_fd wrote it
};

// The child's environment: the test's own, without a display and with the shim.
std::vector<std::string> child_environment(const RunRequest& request, const std::string& report) {
  std::vector<std::string> env;
  std::string asan_options = "verify_asan_link_order=0";  // the shim comes before the sanitizer
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "LD_PRELOAD" || name.rfind("ZX_OOM_", 0) == 0)
      continue;
    if (name == "ASAN_OPTIONS") {
      asan_options = text.substr(name.size() + 1) + ":" + asan_options;
      continue;
    }
    env.push_back(text);
  }
  env.push_back("ASAN_OPTIONS=" + asan_options);
  env.push_back("LD_PRELOAD=" + kShim);
  env.push_back("ZX_OOM_REPORT=" + report);
  env.push_back("ZX_OOM_FAIL_AT=" + std::to_string(request.fail_at));
  env.push_back(std::string("ZX_OOM_PERSISTENT=") + (request.failing == Failing::kFromThenOn ? "1" : "0"));
  env.push_back(std::string("ZX_OOM_BACKTRACE=") + (request.with_stack ? "1" : "0"));
  return env;
}

int open_or_throw(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// Prepares the folder of one run and starts the program there.
pid_t start_run(const std::string& folder, const RunRequest& request, const std::string& sample) {
  const std::string work = folder + "/work";
  if (::mkdir(folder.c_str(), 0700) != 0 || ::mkdir(work.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make " + work);
  write_file(work + "/PardisoData.TXT", sample);
  write_file(work + "/PardisoResults.TXT", kOlderResult);

  std::vector<std::string> env = child_environment(request, folder + "/report");
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = kProgram;
  char* argv[] = {program.data(), nullptr};
  const int in = open_or_throw("/dev/null", O_RDONLY);
  const int out = open_or_throw(folder + "/out", O_WRONLY | O_CREAT | O_TRUNC);
  const int err = open_or_throw(folder + "/err", O_WRONLY | O_CREAT | O_TRUNC);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(work.c_str()) != 0) ::_exit(127);
    ::alarm(kRunTimeLimitSeconds);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

void collect(const std::string& folder, int status, RunOutcome& outcome) {
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.out = read_file(folder + "/out");
  outcome.err = read_file(folder + "/err");
  outcome.data = read_file(folder + "/work/PardisoData.TXT");
  outcome.result = read_file(folder + "/work/PardisoResults.TXT");
  const std::string report = read_file(folder + "/report");
  if (report.size() >= sizeof outcome.counts) {
    std::memcpy(&outcome.counts, report.data(), sizeof outcome.counts);
    outcome.stack = report.substr(sizeof outcome.counts);
  }
}

// Runs every request, as many at a time as there are processors.
std::vector<RunOutcome> run_all(const std::vector<RunRequest>& requests) {
  const std::string sample = read_file(kSampleData);
  TempDir root;
  std::vector<RunOutcome> outcomes(requests.size());
  std::map<pid_t, std::size_t> running;
  const std::size_t jobs = std::max(2u, std::thread::hardware_concurrency());
  std::size_t next = 0;
  while (next < requests.size() || !running.empty()) {
    while (next < requests.size() && running.size() < jobs) {
      outcomes[next].request = requests[next];
      running[start_run(root.file("run-" + std::to_string(next)), requests[next], sample)] = next;
      ++next;
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("waitpid failed");
    }
    const auto run = running.find(pid);
    if (run == running.end()) continue;
    collect(root.file("run-" + std::to_string(run->second)), status, outcomes[run->second]);
    running.erase(run);
  }
  return outcomes;
}

RunOutcome run_one(const RunRequest& request) { return run_all({request}).front(); }

// ---------------------------------------------------------------------------
// Judging a run

// The error code in record 5 of a whole result file (" Error = " and 12 columns).
bool error_code_of(const std::string& result, long& code) {
  const std::string label = "\r\n Error = ";
  const std::size_t at = result.find(label);
  if (at == std::string::npos || at + label.size() + 12 > result.size()) return false;
  code = std::strtol(result.substr(at + label.size(), 12).c_str(), nullptr, 10);
  return true;
}

std::string with_error_code(std::string result, long code) {
  const std::string label = "\r\n Error = ";
  char column[13];
  std::snprintf(column, sizeof column, "%12ld", code);
  result.replace(result.find(label) + label.size(), 12, column);
  return result;
}

// The failure text that a run ending with `exit_code` shows on standard error.
bool shows_failure_text(const std::string& err, int exit_code) {
  const std::string first_line = exit_code == 41 ? "zentrolix: severe (41): insufficient virtual memory\n"
                                                 : "zentrolix: severe (98): cannot allocate memory for the "
                                                   "file buffer - out of memory, unit 98, file ";
  const std::string note = "zentrolix: no memory for the message of failure " + std::to_string(exit_code) + "\n";
  return err.rfind(first_line, 0) == 0 || err.find("\n" + first_line) != std::string::npos || err.rfind(note, 0) == 0 ||
         err.find("\n" + note) != std::string::npos;
}

// What is wrong with a run, measured against the plain run; empty when nothing is.
std::vector<std::string> faults_of(const RunOutcome& run, const RunOutcome& plain, const std::string& sample) {
  std::vector<std::string> faults;
  const std::string err = without_ordering_library_notes(run.err);
  const bool ordering_library_failed = err.size() != run.err.size();

  if (run.request.fail_at <= plain.counts.allocations && run.counts.first_failed != run.request.fail_at)
    faults.push_back("allocation " + std::to_string(run.request.fail_at) +
                     " was not made to fail (the run left the plain run's path before it)");
  if (run.exit_code < 0) {
    faults.push_back("ended by signal " + std::to_string(run.signal) + " (" + strsignal(run.signal) + ")");
  } else if (run.exit_code != 0 && run.exit_code != 41 && run.exit_code != 98) {
    faults.push_back("exit code " + std::to_string(run.exit_code) + ", not 0, 41 or 98");
  }
  if (run.data != sample) faults.push_back("the data file changed");

  long code = 0;
  const bool untouched = run.result == kOlderResult;
  const bool whole = run.result.size() == kWholeResultSize && error_code_of(run.result, code);
  if (!untouched && !whole) {
    faults.push_back("the result file is neither whole nor the older one (" + std::to_string(run.result.size()) +
                     " bytes)");
  } else if (whole && code != 0 && code != kSolverOutOfMemory) {
    faults.push_back("the solver reported " + std::to_string(code) + ", not 0 or -14");
  } else if (whole && run.result != with_error_code(plain.result, code)) {
    faults.push_back("the result file with error code " + std::to_string(code) + " differs from the plain run's");
  }

  if (run.exit_code == 0) {
    if (untouched) faults.push_back("a completed run left the result file unwritten");
    if (whole && code == 0 && ordering_library_failed)
      faults.push_back("the ordering library ran out of memory, yet the solver reported 0");
    if (!err.empty()) faults.push_back("a completed run wrote to standard error");
    if (run.out != plain.out) faults.push_back("a completed run showed other notices than the plain run");
  } else if (run.exit_code == 41 || run.exit_code == 98) {
    if (!shows_failure_text(err, run.exit_code)) faults.push_back("no failure text for the exit code");
    if (plain.out.rfind(run.out, 0) != 0) faults.push_back("notices other than the plain run's first ones");
  }
  return faults;
}

// The layer that a failed allocation came from, by the innermost frame of ours.
std::string layer_of(const std::string& stack) {
  static const std::pair<const char*, const char*> kLayers[] = {
      {"sparse_solver::", "the solver layer"},
      {"cholmod_", "the solver layer (CHOLMOD)"},
      {"libmetis", "the solver layer (METIS)"},
      {"zx::file_unit::", "the file unit"},
      {"zx::record_reader::", "the file unit"},
      {"zx::result_writer::", "the file unit"},
      {"zx::posix::", "the file unit"},
      {"zx::report_failure", "the failure report"},
      {"show_failure", "the failure report"},
      {"call_listing", "the failure report"},
      {"zx::", "the test routine"},
  };
  std::istringstream lines(stack);
  for (std::string line; std::getline(lines, line);) {
    for (const auto& [marker, layer] : kLayers)
      if (line.find(marker) != std::string::npos) return layer;
  }
  return "an unknown place";
}

// Names the program's own frames of a stack (given as module(+offset)) with
// addr2line, where it is installed.
std::string symbolized(const std::string& stack) {
  std::ostringstream named;
  std::istringstream lines(stack);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find("(+0x");
    if (line.rfind(kProgram + "(", 0) == 0 && open != std::string::npos) {
      const std::string offset = line.substr(open + 2, line.find(')', open) - open - 2);
      const std::string command = "addr2line -f -C -i -e '" + kProgram + "' " + offset + " 2>/dev/null";
      if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char text[512];
        std::string function;
        while (std::fgets(text, sizeof text, pipe) != nullptr) {
          std::string entry(text);
          if (!entry.empty() && entry.back() == '\n') entry.pop_back();
          if (function.empty()) {
            function = entry;
          } else {
            named << "    " << function << " at " << entry << "\n";
            function.clear();
          }
        }
        if (::pclose(pipe) == 0) continue;
      }
    }
    named << "    " << line << "\n";
  }
  return named.str();
}

std::string describe(const RunOutcome& run, const std::vector<std::string>& faults) {
  const RunOutcome traced = run_one({run.request.fail_at, run.request.failing, /*with_stack=*/true});
  const std::string stack = symbolized(traced.stack);
  std::ostringstream text;
  text << "allocation " << run.request.fail_at << " failing " << name_of(run.request.failing) << ", in "
       << layer_of(stack) << ":";
  for (const std::string& fault : faults) text << "\n  - " << fault;
  text << "\n  exit code " << run.exit_code;
  if (run.signal != 0) text << ", signal " << run.signal;
  text << "\n  standard error:\n" << run.err.substr(0, 1500);
  text << "\n  stack of the failed allocation:\n" << stack;
  return text.str();
}

// ---------------------------------------------------------------------------

const std::string& sample() {
  static const std::string data = read_file(kSampleData);
  return data;
}

// The run without a failing allocation, made once per test process.
const RunOutcome& plain() {
  static const RunOutcome run = run_one({});
  return run;
}

TEST(WholeRunOutOfMemory, PlainRunCompletesAndIsCounted) {
  ASSERT_EQ(plain().exit_code, 0) << plain().err;
  EXPECT_EQ(plain().err, "");
  ASSERT_EQ(plain().result.size(), kWholeResultSize);
  long code = -1;
  ASSERT_TRUE(error_code_of(plain().result, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(plain().counts.failed, 0u);
  EXPECT_GT(plain().counts.allocations, 10u) << "the shim did not count the program's allocations";
  std::printf("a plain run makes %llu allocations\n", static_cast<unsigned long long>(plain().counts.allocations));
}

class EveryAllocationFailing : public ::testing::TestWithParam<Failing> {};

TEST_P(EveryAllocationFailing, EndsTheRunInADocumentedWay) {
  ASSERT_EQ(plain().exit_code, 0);
  ASSERT_GT(plain().counts.allocations, 0u);
  std::vector<RunRequest> requests;
  for (std::uint64_t n = 1; n <= plain().counts.allocations; ++n) requests.push_back({n, GetParam(), false});

  const auto start = std::chrono::steady_clock::now();
  const std::vector<RunOutcome> runs = run_all(requests);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%zu runs in %.1f s\n", runs.size(), took.count());

  std::size_t faulty = 0;
  std::map<std::string, std::size_t> endings;  // how the runs ended, for the log
  for (const RunOutcome& run : runs) {
    long code = 0;
    std::string ending =
        run.exit_code < 0 ? "signal " + std::to_string(run.signal) : "exit " + std::to_string(run.exit_code);
    if (run.result.size() == kWholeResultSize && error_code_of(run.result, code))
      ending += ", solver " + std::to_string(code);
    ++endings[ending];
    const std::vector<std::string> faults = faults_of(run, plain(), sample());
    if (faults.empty()) continue;
    // The first few in full; the rest are alike more often than not.
    if (++faulty <= 10) ADD_FAILURE() << describe(run, faults);
  }
  for (const auto& [ending, count] : endings) std::printf("  %4zu x %s\n", count, ending.c_str());
  EXPECT_EQ(faulty, 0u) << "runs that did not end in a documented way";
}

INSTANTIATE_TEST_SUITE_P(WholeRun, EveryAllocationFailing, ::testing::Values(Failing::kOnce, Failing::kFromThenOn),
                         [](const ::testing::TestParamInfo<Failing>& test) {
                           return test.param == Failing::kOnce ? std::string("Once") : std::string("FromThenOn");
                         });

}  // namespace
}  // namespace zx_test
