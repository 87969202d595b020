// Whole runs of the built program, each in a fresh temporary folder, headless:
// standard input from /dev/null and no display, so the notices take the terminal form.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/child_process.h"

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
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramRun, MissingDataFileIsLeftBehindEmpty) {
  ASSERT_EQ(run().exit_code, 24);
  EXPECT_TRUE(file_exists(dir.file("PardisoData.TXT")));
  EXPECT_EQ(read_file(dir.file("PardisoData.TXT")), "");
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
