// The result writer on real files: the bytes of the result file, the cut behind the
// first record, and the failures of a read-only or unwritable result file.
#include "result_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_unit.h"
#include "file_unit_fixtures.h"

namespace zx_test {
namespace {

using namespace zx;

using ::testing::StartsWith;

// A 110-character banner, like the one the solver layer reports.
const std::string kBanner110 =
    "Sparse direct solver stand-in, Version 3.0.14, build 2026-12-17, for 64-bit x86 targets, "
    "reference run .......";

std::string padded_banner(const std::string& text) { return text + std::string(256 - text.size(), ' '); }

// Runs the writing stage of the test routine on `path`.
void write_results(const std::string& path, const std::string& banner, std::int32_t error,
                   std::int32_t iparm23, std::int32_t iparm30) {
  write_result_file(path, banner, error, iparm23, iparm30);
}

std::string crlf(const std::vector<std::string>& records) {
  std::string out;
  for (const std::string& record : records) out += record + "\r\n";
  return out;
}

TEST(ResultFile, WorkedExampleByteForByte) {
  ASSERT_EQ(kBanner110.size(), 110u);
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  write_results(path, padded_banner(kBanner110), 0, 0, 0);
  const std::string expected = crlf({
      " " + kBanner110.substr(0, 79),
      " " + kBanner110.substr(79) + std::string(48, ' '),
      std::string(80, ' '),
      std::string(20, ' '),
      " Error = " + std::string(11, ' ') + "0",
      " iparm(23) = " + std::string(11, ' ') + "0",
      " iparm(30) = " + std::string(11, ' ') + "0",
  });
  ASSERT_EQ(expected.size(), 345u);
  EXPECT_EQ(zx_test::read_file(path), expected);
}

TEST(ResultFile, NumberFields) {
  const struct {
    std::int32_t value;
    const char* field;
  } cases[] = {
      {0, "           0"},   {7, "           7"},   {-3, "          -3"},
      {2147483647, "  2147483647"}, {-2147483648, " -2147483648"}, {-1000000, "    -1000000"},
  };
  for (const auto& c : cases) {
    char field[result_writer::kNumberFieldWidth];
    EXPECT_EQ(result_writer::number_field(c.value, field), c.field) << c.value;
  }
}

TEST(ResultFile, ExtremeNumbersKeepTheLayout) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  write_results(path, std::string(256, 'b'), -2147483648, 2147483647, -3);
  const std::string content = zx_test::read_file(path);
  ASSERT_EQ(content.size(), 345u);
  EXPECT_EQ(content.substr(268),
            crlf({" Error =  -2147483648", " iparm(23) =   2147483647", " iparm(30) =           -3"}));
}

TEST(ResultFile, TextItemsAreCutInto79CharacterPieces) {
  const struct {
    std::size_t length;
    std::vector<std::size_t> record_lengths;
  } cases[] = {
      {0, {1}}, {1, {2}}, {79, {80}}, {80, {80, 2}}, {158, {80, 80}}, {256, {80, 80, 80, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    const std::string path = dir.file(zx_test::kResultFileName);
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    file_unit::open(path);
    file_unit::write(text);
    file_unit::close();
    std::string expected;
    std::size_t taken = 0;
    for (std::size_t length : c.record_lengths) {
      expected += " " + text.substr(taken, length - 1) + "\r\n";
      taken += length - 1;
    }
    EXPECT_EQ(zx_test::read_file(path), expected);
  }
}

TEST(ResultFile, OlderFilesEndUpWithExactlyTheNewRecords) {
  const std::size_t old_sizes[] = {0, 100, 345, 1000};
  for (std::size_t old_size : old_sizes) {
    SCOPED_TRACE(old_size);
    TempDir dir;
    const std::string path = dir.file(zx_test::kResultFileName);
    if (old_size > 0) zx_test::write_file(path, std::string(old_size, '#'));
    write_results(path, padded_banner(kBanner110), 1, 2, 3);
    const std::string content = zx_test::read_file(path);
    EXPECT_EQ(content.size(), 345u);
    EXPECT_EQ(content.find('#'), std::string::npos);
    EXPECT_EQ(content.substr(343), "\r\n");
  }
}

TEST(ResultFileDeathTest, WriteThatFailsGives38WithTheSystemError) {
  // The result file is a link to a device that is always full.
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
  EXPECT_EXIT(write_results(path, padded_banner(kBanner110), 0, 0, 0),
              ::testing::ExitedWithCode(38),
              StartsWith("zentrolix: No space left on device\n"
                         "zentrolix: severe (38): error during write, unit 98, file " +
                         path + "\n"));
}

TEST(ResultFileDeathTest, WritePastTheFileSizeLimitGives38AndLeavesNoTornRecord) {
  // The file-size limit stops a record part-way: the write fails and is reported like
  // any other, rather than ending the process by a signal, and the file holds exactly
  // the whole records before it.
  const std::string record1 = " " + kBanner110.substr(0, 79) + "\r\n";
  const std::string record2 = " " + kBanner110.substr(79) + std::string(48, ' ') + "\r\n";
  const struct {
    rlim_t limit;
    std::string left;
  } cases[] = {
      {50, ""},                   // inside record 1
      {100, record1},             // inside record 2
      {200, record1 + record2},   // inside record 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    TempDir dir;
    const std::string path = dir.file(zx_test::kResultFileName);
    EXPECT_EXIT(
        {
          rlimit limit{};
          limit.rlim_cur = limit.rlim_max = c.limit;
          ::setrlimit(RLIMIT_FSIZE, &limit);
          write_results(path, padded_banner(kBanner110), 0, 0, 0);
        },
        ::testing::ExitedWithCode(38),
        // The limit holds for the death test's capture of standard error too: below
        // the length of the text, only the exit code shows.
        ::testing::Matcher<const std::string&>(
            c.limit < 200 ? ::testing::Matcher<const std::string&>(::testing::_)
                          : StartsWith("zentrolix: File too large\nzentrolix: severe (38): error during write, "
                                       "unit 98, file " + path + "\n")));
    EXPECT_EQ(zx_test::read_file(path), c.left);
  }
}

TEST(ResultFileAsOtherUser, ReadOnlyResultFileGives47AndKeepsItsBytes) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  const std::string old = "old results\r\n" + std::string(500, '-');
  zx_test::write_file(path, old);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  bool ran = false;
  zx_test::ChildResult result = zx_test::run_unprivileged({ZX_FILE_UNIT_PROBE, "write"}, dir.path(), ran);
  if (!ran) GTEST_SKIP() << "running as root and setpriv is missing: cannot drop privileges";
  EXPECT_EQ(result.exit_code, 47) << result.err;
  EXPECT_THAT(result.err, StartsWith("zentrolix: severe (47): write to READONLY file, unit 98, file " +
                                     path + "\n"));
  EXPECT_EQ(zx_test::read_file(path), old);
}

}  // namespace
}  // namespace zx_test
