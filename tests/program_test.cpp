// Whole runs of the built program, each in a fresh temporary folder, headless:
// standard input from /dev/null and no display, so the notices take the terminal form.
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "sample_system.h"

namespace zx_test {
namespace {

const std::string kProgram = ZX_PROGRAM_PATH;
const std::string kSampleData = ZX_SAMPLE_DATA_PATH;

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? resolved : path;
}

// Splits the result file into its records, checking that each ends in CR LF.
std::vector<std::string> result_records(const std::string& content) {
  std::vector<std::string> records;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "record without CR LF at byte " << start;
    if (end == std::string::npos) break;
    records.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return records;
}

// The number at the end of a result record such as " Error =            0".
long record_number(const std::string& record) { return std::stol(record.substr(record.size() - 12)); }

// The sample data with the first value of the line `line_index` (0-based) replaced.
std::string sample_with_first_value_of_line(size_t line_index, const std::string& replacement) {
  std::string data = read_file(kSampleData);
  size_t line_start = 0;
  for (size_t i = 0; i < line_index; ++i) line_start = data.find('\n', line_start) + 1;
  size_t value_start = data.find_first_not_of(" \t", line_start);
  size_t value_end = data.find_first_of(" \t\r\n,", value_start);
  return data.replace(value_start, value_end - value_start, replacement);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class ProgramRun : public ::testing::Test {
 protected:
  ChildResult run() { return run_child({kProgram}, dir.path()); }
  std::string data_path() const { return real_path(dir.path()) + "/PardisoData.TXT"; }
  TempDir dir;
};

TEST_F(ProgramRun, CompletedRunShowsThreeNoticesAndWritesTheResultFile) {
  write_file(dir.file("PardisoData.TXT"), read_file(kSampleData));
  ChildResult result = run();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");

  // First notice: the 128-character banner buffer, blanks included.
  const std::string prefix = "Zentrolix: ";
  ASSERT_GT(result.out.size(), prefix.size() + 128);
  ASSERT_EQ(result.out.substr(0, prefix.size()), prefix);
  const std::string banner128 = result.out.substr(prefix.size(), 128);
  EXPECT_EQ(result.out.substr(prefix.size() + 128),
            "\nZentrolix: About to call Zentrolix\nZentrolix: Back from Zentrolix\n");
  const std::string banner = banner128.substr(0, banner128.find_last_not_of(' ') + 1);
  EXPECT_FALSE(banner.empty());

  const std::string content = read_file(dir.file("PardisoResults.TXT"));
  ASSERT_EQ(content.size(), 345u);
  std::vector<std::string> records = result_records(content);
  ASSERT_EQ(records.size(), 7u);
  const size_t lengths[] = {80, 80, 80, 20, 21, 25, 25};
  std::string banner256;
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(records[i].size(), lengths[i]) << "record " << i + 1;
    EXPECT_EQ(records[i][0], ' ');
    if (i < 4) banner256 += records[i].substr(1);
  }
  EXPECT_EQ(banner256, banner + std::string(256 - banner.size(), ' '));
  EXPECT_EQ(records[4], " Error =            0");
  EXPECT_EQ(records[5].substr(0, 13), " iparm(23) = ");
  EXPECT_EQ(record_number(records[5]), 0);
  EXPECT_EQ(records[6].substr(0, 13), " iparm(30) = ");
  EXPECT_EQ(record_number(records[6]), 0);
}

TEST_F(ProgramRun, OlderLongerResultFileIsCutToTheNewRecords) {
  write_file(dir.file("PardisoData.TXT"), read_file(kSampleData));
  write_file(dir.file("PardisoResults.TXT"), std::string(1000, '#'));
  ASSERT_EQ(run().exit_code, 0);
  const std::string content = read_file(dir.file("PardisoResults.TXT"));
  EXPECT_EQ(content.size(), 345u);
  EXPECT_EQ(content.find('#'), std::string::npos);
}

TEST_F(ProgramRun, MatrixNotPositiveDefiniteIsReportedInTheResultFile) {
  // Line 2 begins with the value of the first diagonal entry.
  std::string data = sample_with_first_value_of_line(1, "-4.0");
  write_file(dir.file("PardisoData.TXT"), data);
  ChildResult result = run();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Zentrolix: Back from Zentrolix\n"), std::string::npos);
  std::vector<std::string> records = result_records(read_file(dir.file("PardisoResults.TXT")));
  ASSERT_EQ(records.size(), 7u);
  EXPECT_NE(record_number(records[4]), 0) << records[4];
  EXPECT_EQ(record_number(records[6]), 1) << "the first equation holds the negative pivot";
}

// A data file for `system`: a heading before each block, one value per line, each
// written so that it reads back exactly.
std::string data_file_of(const SampleSystem& system) {
  std::string text;
  auto block = [&text](const char* heading, const auto& values) {
    text += std::string(heading) + "\n";
    for (const auto value : values) {
      char digits[32];
      text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
      text += "\n";
    }
  };
  block("a", system.a);
  block("ia", system.ia);
  block("ja", system.ja);
  block("b", system.b);
  return text;
}

SampleSystem sample_system() {
  SampleSystem system;
  EXPECT_TRUE(read_sample_system(kSampleData.c_str(), system));
  return system;
}

// The stored value of row `equation` (one-based) on the diagonal: the first of its row.
double& diagonal(SampleSystem& system, int equation) { return system.a[system.ia[equation - 1] - 1]; }

TEST_F(ProgramRun, SolverAnswersGoToTheirOwnRecords) {
  // Two equations pulled far negative: two negative eigenvalues, and the first of
  // the two in the solver's order holds the failed pivot. Every number differs, so a
  // record holding another's number shows.
  SampleSystem indefinite = sample_system();
  diagonal(indefinite, 5) = -1.0e6;
  diagonal(indefinite, 9) = -1.0e6;
  // Row 1 with its first two columns swapped: the same matrix, but a structure that
  // the structure check refuses (columns must increase within a row).
  SampleSystem unsorted = sample_system();
  std::swap(unsorted.ja[0], unsorted.ja[1]);
  std::swap(unsorted.a[0], unsorted.a[1]);
  const struct {
    const char* what;
    SampleSystem system;
    long error;
    std::vector<long> negative_eigenvalues;
    std::vector<long> failed_pivots;
  } cases[] = {
      {"two negative eigenvalues", indefinite, -12, {2}, {5, 9}},
      {"columns out of order", unsorted, -11, {0}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir run_dir;
    write_file(run_dir.file("PardisoData.TXT"), data_file_of(c.system));
    ChildResult result = run_child({kProgram}, run_dir.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> records = result_records(read_file(run_dir.file("PardisoResults.TXT")));
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(record_number(records[4]), c.error) << records[4];
    EXPECT_THAT(c.negative_eigenvalues, ::testing::Contains(record_number(records[5]))) << records[5];
    EXPECT_THAT(c.failed_pivots, ::testing::Contains(record_number(records[6]))) << records[6];
  }
}

struct FailingRun {
  const char* name;
  int exit_code;
  const char* message;
};

class FailingProgramRun : public ProgramRun, public ::testing::WithParamInterface<FailingRun> {};

TEST_P(FailingProgramRun, EndsWithTheFailureNumberAndNamesTheDataFile) {
  const FailingRun& c = GetParam();
  const std::string name = c.name;
  if (name == "syntax") {
    write_file(dir.file("PardisoData.TXT"), sample_with_first_value_of_line(1, "5x"));
  } else if (name == "conversion") {
    // The first line of row pointers follows the heading that follows the matrix values.
    std::string data = read_file(kSampleData);
    size_t ia_heading = std::string::npos;
    size_t line = 0, start = 0;
    // Find the skipped line before `ia`: the first line after line 1 that holds a letter.
    for (start = data.find('\n') + 1, line = 1; start < data.size(); start = data.find('\n', start) + 1, ++line) {
      size_t end = data.find('\n', start);
      std::string text = data.substr(start, end - start);
      if (text.find_first_of("abcdefghijklmnopqrstuvwxyzABCDFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
        ia_heading = line;
        break;
      }
    }
    ASSERT_NE(ia_heading, std::string::npos);
    write_file(dir.file("PardisoData.TXT"), sample_with_first_value_of_line(ia_heading + 1, "2147483648"));
  } else if (name == "directory") {
    ASSERT_EQ(::mkdir(dir.file("PardisoData.TXT").c_str(), 0755), 0);
  }
  ChildResult result = run();
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(first_line(result.err), "zentrolix: severe (" + std::to_string(c.exit_code) + "): " +
                                        c.message + ", unit 98, file " + data_path());
  EXPECT_EQ(result.out.find("Back from Zentrolix"), std::string::npos);
  EXPECT_NE(result.out.find("Zentrolix: About to call Zentrolix\n"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("PardisoResults.TXT")));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingProgramRun,
    ::testing::Values(FailingRun{"missing", 24, "end-of-file during read"},
                      FailingRun{"syntax", 59, "list-directed I/O syntax error"},
                      FailingRun{"conversion", 64, "input conversion error"},
                      FailingRun{"directory", 9, "permission to access file denied"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProgramRun, MissingDataFileIsLeftBehindEmpty) {
  ASSERT_EQ(run().exit_code, 24);
  EXPECT_TRUE(file_exists(dir.file("PardisoData.TXT")));
  EXPECT_EQ(read_file(dir.file("PardisoData.TXT")), "");
}

// Feeds `pieces` into the FIFO at `path` from a thread of its own, pausing between
// them, as a producer that computes its output would; closes it after the last.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::vector<std::string> pieces)
      : thread_([path, pieces = std::move(pieces)] {
          const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
          if (fd < 0) return;
          for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (::write(fd, pieces[i].data(), pieces[i].size()) != static_cast<ssize_t>(pieces[i].size())) break;
          }
          ::close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(ProgramRun, DataFileThatIsAFifoReadsLikeAPlainFile) {
  TempDir plain;
  write_file(plain.file("PardisoData.TXT"), read_file(kSampleData));
  ASSERT_EQ(run_child({kProgram}, plain.path()).exit_code, 0);

  // The writer pauses in the middle of the first value: the pause must not split it.
  const std::string data = read_file(kSampleData);
  const std::size_t cut = data.find('\n') + 6;
  ASSERT_EQ(::mkfifo(dir.file("PardisoData.TXT").c_str(), 0600), 0);
  ChildResult result;
  {
    FifoWriter writer(dir.file("PardisoData.TXT"), {data.substr(0, cut), data.substr(cut)});
    result = run();
  }
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(dir.file("PardisoResults.TXT")), read_file(plain.file("PardisoResults.TXT")));
}

TEST_F(ProgramRun, DataFifoWriterThatWaitsForTheResultsBeforeClosingIsNotWaitedFor) {
  // A producer that sends the whole data file, then keeps its end open until the
  // results are there: the program has all it needs and must not wait for the close.
  const std::string data = read_file(kSampleData);
  const std::string results = dir.file("PardisoResults.TXT");
  ASSERT_EQ(::mkfifo(dir.file("PardisoData.TXT").c_str(), 0600), 0);
  std::atomic<bool> results_seen_while_open = false;
  std::thread writer([&] {
    const int fd = ::open(dir.file("PardisoData.TXT").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size())) {
      for (int tick = 0; tick < 200 && !results_seen_while_open; ++tick) {  // at most 20 s
        results_seen_while_open = file_exists(results) && read_file(results).size() == 345;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    ::close(fd);
  });
  const ChildResult result = run();
  writer.join();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(results_seen_while_open) << "the run waited for the writer's close";
}

TEST_F(ProgramRun, DataFifoWhoseWriterStopsEarlyGives24) {
  // The writer's close is the end of the file: the run must not wait for more.
  const std::string data = read_file(kSampleData);
  ASSERT_EQ(::mkfifo(dir.file("PardisoData.TXT").c_str(), 0600), 0);
  ChildResult result;
  {
    FifoWriter writer(dir.file("PardisoData.TXT"), {data.substr(0, data.size() / 2)});
    result = run();
  }
  EXPECT_EQ(result.exit_code, 24) << result.err;
  EXPECT_EQ(first_line(result.err),
            "zentrolix: severe (24): end-of-file during read, unit 98, file " + data_path());
}

TEST_F(ProgramRun, ResultFifoIsConnectedReadOnlyAndGives47) {
  // Nobody need write to it or read from it: the run neither waits nor writes.
  write_file(dir.file("PardisoData.TXT"), read_file(kSampleData));
  ASSERT_EQ(::mkfifo(dir.file("PardisoResults.TXT").c_str(), 0600), 0);
  ChildResult result = run();
  EXPECT_EQ(result.exit_code, 47) << result.err;
  EXPECT_EQ(first_line(result.err), "zentrolix: severe (47): write to READONLY file, unit 98, file " +
                                        real_path(dir.path()) + "/PardisoResults.TXT");
}

TEST_F(ProgramRun, ClosedStandardErrorNeverReachesTheFiles) {
  // Started without standard error, the program must not give its number to a file,
  // where the failure text would then be written.
  ASSERT_EQ(run_child({kProgram}, dir.path(), Streams::kErrorClosed).exit_code, 24);
  EXPECT_EQ(read_file(dir.file("PardisoData.TXT")), "");

  write_file(dir.file("PardisoData.TXT"), read_file(kSampleData));
  ASSERT_EQ(run_child({kProgram}, dir.path(), Streams::kErrorClosed).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("PardisoResults.TXT")).size(), 345u);
  EXPECT_EQ(read_file(dir.file("PardisoData.TXT")), read_file(kSampleData));
}

}  // namespace
}  // namespace zx_test
