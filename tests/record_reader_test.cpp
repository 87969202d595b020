// The record reader on real files: how bytes divide into records, and the eight read
// operations of the reading stage over data files of every layout.
#include "record_reader.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "file_unit_fixtures.h"
#include "posix_calls.h"

namespace zx_test {
namespace {

using namespace zx;

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A connection to a file holding `bytes`, as the open leaves it for reading.
class FileConnection {
 public:
  explicit FileConnection(const std::string& bytes) {
    zx_test::write_file(dir_.file("records"), bytes);
    connection_.fd = ::open(dir_.file("records").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(connection_.fd, 0);
    EXPECT_EQ(record_reader::create_buffer(connection_), kNoFailure);
  }
  ~FileConnection() {
    ::close(connection_.fd);
    record_reader::release_buffer(connection_);
  }
  Connection& get() { return connection_; }

  // Takes records until one fails; returns them and the failure.
  std::vector<std::string> take_all(Failure& failure) {
    std::vector<std::string> records;
    std::string_view record;
    while ((failure = record_reader::take_record(connection_, record)) == kNoFailure)
      records.emplace_back(record);
    return records;
  }

 private:
  TempDir dir_;
  Connection connection_;
};

struct RecordCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> records;
};

std::vector<RecordCase> record_cases() {
  const std::string long_line(20000, 'x');
  const std::string full_buffer(8192, 'y');
  return {
      {"empty file", "", {}},
      {"line feeds", "a\nbc\n", {"a", "bc"}},
      {"no final line end", "a\nbc", {"a", "bc"}},
      {"carriage return line feed", "a\r\nbc\r\n", {"a", "bc"}},
      {"several carriage returns", "a\r\r\r\nbc\r\r\n", {"a", "bc"}},
      {"mixed line ends", "a\r\nb\nc\r\r\n", {"a", "b", "c"}},
      {"carriage returns alone end nothing", "a\rb\rc\r", {"a\rb\rc"}},
      {"carriage return inside a record", "a\rb\n", {"a\rb"}},
      {"empty records", "\n\r\n\n", {"", "", ""}},
      {"blank records are records", "  \t\n", {"  \t"}},
      {"last line of carriage returns only", "a\n\r\r", {"a", ""}},
      {"byte 26 inside a longer record", "a\x1a\n\x1a\x1a\n", {"a\x1a", "\x1a\x1a"}},
      {"bytes of any value", std::string("\xef\xbb\xbfhead\n\x80\xff\0z\n", 12),
       {"\xef\xbb\xbfhead", std::string("\x80\xff\0z", 4)}},
      {"record longer than the buffer", long_line + "\ntail\n", {long_line, "tail"}},
      {"long last record without line end", "head\n" + long_line, {"head", long_line}},
      {"file of exactly one full buffer", full_buffer, {full_buffer}},
      {"full buffer ending in a line feed", full_buffer.substr(1) + "\nz", {full_buffer.substr(1), "z"}},
  };
}

TEST(TakeRecord, DividesFilesIntoRecords) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.what);
    FileConnection file(c.bytes);
    Failure failure = kNoFailure;
    EXPECT_EQ(file.take_all(failure), c.records);
    EXPECT_EQ(failure, kEndOfFile);
    EXPECT_EQ(file.get().stored_error, 0);
  }
}

TEST(TakeRecord, EndOfFileMarkEndsTheFile) {
  const char* files[] = {"a\n\x1a\nb\n", "a\n\x1a\r\r\nb\n", "a\n\x1a", "a\n\x1a\r"};
  for (const char* bytes : files) {
    SCOPED_TRACE(bytes);
    FileConnection file(bytes);
    Failure failure = kNoFailure;
    EXPECT_EQ(file.take_all(failure), std::vector<std::string>{"a"});
    EXPECT_EQ(failure, kEndOfFile);
  }
}

TEST(TakeRecord, BufferDoublesForLongRecordsAndNeverShrinks) {
  FileConnection file(std::string(20000, 'x') + "\nshort\n");
  std::string_view record;
  ASSERT_EQ(record_reader::take_record(file.get(), record), kNoFailure);
  EXPECT_EQ(record.size(), 20000u);
  EXPECT_EQ(file.get().input.capacity, 32768u);
  ASSERT_EQ(record_reader::take_record(file.get(), record), kNoFailure);
  EXPECT_EQ(record, "short");
  EXPECT_EQ(file.get().input.capacity, 32768u);
}

// Replaces entries of the system call table for one test.
struct SeamCounters {
  static inline int reads = 0;
  static inline std::size_t largest_request = 0;
  static inline std::size_t read_limit = 0;  // most bytes one read delivers; 0: all asked
};

ssize_t counting_read(int fd, void* buffer, std::size_t count) {
  ++SeamCounters::reads;
  SeamCounters::largest_request = std::max(SeamCounters::largest_request, count);
  if (SeamCounters::read_limit > 0) count = std::min(count, SeamCounters::read_limit);
  return ::read(fd, buffer, count);
}

// Reads that deliver fewer bytes than asked, as a pipe whose writer pauses does, or
// any read of more than 2 GiB: only a read that delivers nothing ends the file.
// Runs `body` once for each of several limits, with every read delivering at most
// that many bytes.
void with_short_reads(const std::function<void(const std::string& limit)>& body) {
  posix::Calls calls = posix::system_calls();
  calls.read = counting_read;
  posix::ScopedCalls scoped(calls);
  for (std::size_t limit : {1, 2, 7, 4096, 8191, 8193}) {
    SeamCounters::read_limit = limit;
    body(", reads of at most " + std::to_string(limit) + " bytes");
  }
  SeamCounters::read_limit = 0;
}

TEST(TakeRecord, ShortReadsGiveTheRecordsOfWholeReads) {
  with_short_reads([](const std::string& limit) {
    for (const RecordCase& c : record_cases()) {
      SCOPED_TRACE(c.what + limit);
      FileConnection file(c.bytes);
      Failure failure = kNoFailure;
      EXPECT_EQ(file.take_all(failure), c.records);
      EXPECT_EQ(failure, kEndOfFile);
    }
  });
}

TEST(TakeRecord, ReadsTheFileInLargePieces) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += "record " + std::to_string(i) + "\r\n";
  FileConnection file(bytes);
  posix::Calls calls = posix::system_calls();
  calls.read = counting_read;
  posix::ScopedCalls scoped(calls);
  SeamCounters::reads = 0;
  SeamCounters::largest_request = 0;
  Failure failure = kNoFailure;
  EXPECT_EQ(file.take_all(failure).size(), 1000u);
  // 13890 bytes: one full buffer, the rest, and the read that finds the end; once
  // found, the end is not looked for again.
  EXPECT_EQ(SeamCounters::reads, 3);
  EXPECT_EQ(SeamCounters::largest_request, 8192u);
}

// A writer that has sent whole records and keeps its end open (one that waits for the
// program's results before it closes) must not hold up the reader: the records at
// hand are handed out at once, and nothing more is asked for until they are used up.
TEST(TakeRecordDeathTest, RecordsAtHandNeverWaitForMore) {
  for (const std::string& sent : {std::string("a\nb\n"), "head\n" + std::string(9000, 'x') + "\ntail\n"}) {
    EXPECT_EXIT(
        {
          ::alarm(10);  // a reader that waits for more is ended by the alarm
          int ends[2];
          if (::pipe(ends) != 0 || ::write(ends[1], sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            std::_Exit(2);
          Connection connection;
          connection.fd = ends[0];
          if (record_reader::create_buffer(connection) != kNoFailure) std::_Exit(3);
          std::string_view record;
          std::size_t taken = 0;
          const auto lines = std::count(sent.begin(), sent.end(), '\n');
          for (std::ptrdiff_t line = 0; line < lines; ++line) {
            if (record_reader::take_record(connection, record) != kNoFailure) std::_Exit(4);
            taken += record.size() + 1;
          }
          std::_Exit(taken == sent.size() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

ssize_t failing_read(int, void*, std::size_t) {
  errno = EIO;
  return -1;
}
void* failing_realloc(void*, std::size_t) { return nullptr; }

TEST(TakeRecord, ReadErrorStoresTheCode) {
  FileConnection file("a\n");
  posix::Calls calls = posix::system_calls();
  calls.read = failing_read;
  posix::ScopedCalls scoped(calls);
  std::string_view record;
  EXPECT_EQ(record_reader::take_record(file.get(), record), kReadError);
  EXPECT_EQ(file.get().stored_error, EIO);
}

TEST(TakeRecord, BufferThatCannotGrowFailsWith98) {
  FileConnection file("short\n" + std::string(10000, 'x') + "\n");
  posix::Calls calls = posix::system_calls();
  calls.realloc = failing_realloc;
  posix::ScopedCalls scoped(calls);
  std::string_view record;
  ASSERT_EQ(record_reader::take_record(file.get(), record), kNoFailure);
  EXPECT_EQ(record_reader::take_record(file.get(), record), kBufferOutOfMemory);
  EXPECT_EQ(file.get().stored_error, 0);
}

// The reading stage over whole data files. Each case lays the same values out
// differently; all must read them completely.
struct LayoutCase {
  const char* what;
  std::string bytes;
};

// `per_line` values to a line, blank-separated, lines ended by `end`.
std::string lines_of(const std::vector<std::string>& values, std::size_t per_line,
                     const std::string& end) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i % per_line == 0 ? end : " ";
    out += values[i];
  }
  return out;
}

std::vector<LayoutCase> complete_layouts() {
  auto one_line = [](const auto& v) { return join(v, " "); };
  std::string no_final_end = zx_test::plain_data_file();
  no_final_end.pop_back();
  // The a line is 217 values apart by 40 blanks: far past the 8192-byte buffer.
  std::string long_values = data_file([](const auto& v) { return join(v, std::string(40, ' ')); });
  return {
      {"all values of a block on one line", zx_test::plain_data_file()},
      {"one value per line", data_file([](const auto& v) { return join(v, "\n"); })},
      {"seven values per line, tabs and commas",
       data_file([](const auto& v) { return join(v, ",\t"); })},
      {"lines of five", data_file([](const auto& v) { return lines_of(v, 5, "\n"); })},
      {"blank lines before and among values",
       data_file([](const auto& v) { return "\n   \n\t\n" + lines_of(v, 10, "\n\n  \n"); })},
      {"extra values after the last value on its line",
       data_file([&](const auto& v) { return one_line(v) + " 99 98 text"; })},
      {"carriage return line feed", data_file(one_line, "\r\n")},
      {"several carriage returns", data_file([](const auto& v) { return lines_of(v, 3, "\r\r\n"); }, "\r\r\r\n")},
      {"no final line end", no_final_end},
      {"end-of-file mark after the last value", zx_test::plain_data_file() + "\x1a\nmore\n"},
      {"anything after the last value",
       zx_test::plain_data_file() + "1 2 3\nnot numbers at all\n"},
      {"byte-order mark and high bytes in skipped lines",
       "\xef\xbb\xbf" + zx_test::plain_data_file().replace(
                            zx_test::plain_data_file().find("heading ia"), 10,
                            std::string("\xe9\xff\x80\0\x1a ia", 8))},
      {"values far longer than the record buffer", long_values},
  };
}

TEST(ReadingStage, ReadsEveryLayoutCompletely) {
  for (const LayoutCase& layout : complete_layouts()) {
    SCOPED_TRACE(layout.what);
    TempDir dir;
    zx_test::write_file(dir.file(zx_test::kDataFileName), layout.bytes);
    Arrays arrays;
    zx::read_data_file(dir.file(zx_test::kDataFileName), arrays.view());
    EXPECT_TRUE(zx_test::holds_generated_values(arrays));
  }
}

TEST(ReadingStage, ShortReadsReadEveryLayoutCompletely) {
  // A number cut in two by a read must not become two values.
  with_short_reads([](const std::string& limit) {
    for (const LayoutCase& layout : complete_layouts()) {
      SCOPED_TRACE(layout.what + limit);
      TempDir dir;
      zx_test::write_file(dir.file(zx_test::kDataFileName), layout.bytes);
      Arrays arrays;
      zx::read_data_file(dir.file(zx_test::kDataFileName), arrays.view());
      EXPECT_TRUE(zx_test::holds_generated_values(arrays));
    }
  });
}

TEST(ReadingStage, ExtraValuesOnTheNextLineAreTheNextSkippedLine) {
  // The line after a's last value holds numbers: it is the skipped line before ia,
  // and ia is read from the line after it.
  std::string bytes = zx_test::plain_data_file();
  bytes.replace(bytes.find("heading ia"), 10, "1000 1001");
  TempDir dir;
  zx_test::write_file(dir.file(zx_test::kDataFileName), bytes);
  Arrays arrays;
  zx::read_data_file(dir.file(zx_test::kDataFileName), arrays.view());
  EXPECT_TRUE(zx_test::holds_generated_values(arrays));
}

TEST(ReadingStage, SlashEndsABlockEarly) {
  // a holds three values and a slash; the rest of its line is discarded and the
  // next line is the skipped line before ia.
  std::string bytes = zx_test::plain_data_file();
  std::size_t a_line = bytes.find('\n') + 1;
  bytes.replace(a_line, bytes.find('\n', a_line) - a_line, "1.5 2.5 3.5 / 4.5 5.5");
  TempDir dir;
  zx_test::write_file(dir.file(zx_test::kDataFileName), bytes);
  Arrays arrays;
  zx::read_data_file(dir.file(zx_test::kDataFileName), arrays.view());
  EXPECT_EQ(arrays.a[0], 1.5);
  EXPECT_EQ(arrays.a[2], 3.5);
  EXPECT_EQ(arrays.a[3], Arrays::kUntouchedReal);
  EXPECT_EQ(arrays.a[216], Arrays::kUntouchedReal);
  EXPECT_EQ(arrays.ia[57], zx_test::ia_value(57));
  EXPECT_EQ(arrays.b[56], zx_test::b_value(56));
}

// Data files that end before the reading stage is done: failure 24, naming the file.
std::vector<LayoutCase> short_layouts() {
  std::string plain = zx_test::plain_data_file();
  auto cut_before = [&](const std::string& marker) { return plain.substr(0, plain.find(marker)); };
  auto cut_in_block = [&](const std::string& heading) {
    std::size_t line = plain.find('\n', plain.find(heading)) + 1;
    return plain.substr(0, line + 20);
  };
  std::string mark_among_values = plain;
  mark_among_values.insert(plain.find("heading ja") + 11, "1 2 3\n\x1a\n");
  std::string mark_in_skipped_line = plain;
  mark_in_skipped_line.replace(plain.find("heading b"), 9, "\x1a\r");
  std::string carriage_returns_only = plain;
  for (char& byte : carriage_returns_only)
    if (byte == '\n') byte = '\r';
  return {
      {"empty file", ""},
      {"first line only", "heading a\n"},
      {"ends before the skipped line of ia", cut_before("heading ia")},
      {"ends before the skipped line of ja", cut_before("heading ja")},
      {"ends before the skipped line of b", cut_before("heading b")},
      {"ends inside a", cut_in_block("heading a")},
      {"ends inside ia", cut_in_block("heading ia")},
      {"ends inside ja", cut_in_block("heading ja")},
      {"ends inside b", plain.substr(0, plain.size() - 8)},
      {"end-of-file mark among the values", mark_among_values},
      {"end-of-file mark as a skipped line", mark_in_skipped_line},
      {"carriage returns alone as line ends", carriage_returns_only},
  };
}

// The reading stage over each layout ends the process with `failure`, whose first
// line names the data file.
void expect_reading_fails(const std::vector<LayoutCase>& layouts, int failure, const std::string& message) {
  for (const LayoutCase& layout : layouts) {
    SCOPED_TRACE(layout.what);
    TempDir dir;
    const std::string path = dir.file(zx_test::kDataFileName);
    zx_test::write_file(path, layout.bytes);
    EXPECT_EXIT(
        {
          Arrays arrays;
          zx::read_data_file(path, arrays.view());
        },
        ::testing::ExitedWithCode(failure),
        StartsWith("zentrolix: severe (" + std::to_string(failure) + "): " + message + ", unit 98, file " + path +
                   "\n"));
  }
}

TEST(ReadingStageDeathTest, FileThatEndsEarlyFailsWith24) {
  expect_reading_fails(short_layouts(), 24, "end-of-file during read");
}

// A block read one record too far or too short reads a heading as values.
TEST(ReadingStageDeathTest, HeadingReadAsValuesFailsWith59) {
  std::string plain = zx_test::plain_data_file();
  std::string short_block = plain;
  short_block.replace(short_block.find(" 216.5"), 6, "");
  std::string blank_after_block = plain;
  blank_after_block.insert(plain.find("heading ia"), "\n");
  expect_reading_fails({{"a block one value short", short_block},
                        {"a blank line right after a block's last value", blank_after_block}},
                       59, "list-directed I/O syntax error");
}

TEST(ReadingStageDeathTest, MissingFileIsCreatedEmptyAndFailsWith24) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  EXPECT_EXIT(
      {
        Arrays arrays;
        zx::read_data_file(path, arrays.view());
      },
      ::testing::ExitedWithCode(24), StartsWith("zentrolix: severe (24): "));
  ASSERT_TRUE(zx_test::file_exists(path));
  EXPECT_EQ(zx_test::file_size(path), 0u);
}

TEST(ReadingStageDeathTest, ReadErrorFailsWith39AndShowsTheSystemError) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  zx_test::write_file(path, zx_test::plain_data_file());
  EXPECT_EXIT(
      {
        posix::Calls calls = posix::system_calls();
        calls.read = failing_read;
        posix::ScopedCalls scoped(calls);
        Arrays arrays;
        zx::read_data_file(path, arrays.view());
      },
      ::testing::ExitedWithCode(39),
      StartsWith("zentrolix: Input/output error\nzentrolix: severe (39): error during read, unit 98"));
}

TEST(ReadingStageDeathTest, BufferThatCannotGrowFailsWith98) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  zx_test::write_file(path, "heading\n" + std::string(9000, '1') + "\n");
  EXPECT_EXIT(
      {
        posix::Calls calls = posix::system_calls();
        calls.realloc = failing_realloc;
        posix::ScopedCalls scoped(calls);
        Arrays arrays;
        zx::read_data_file(path, arrays.view());
      },
      ::testing::ExitedWithCode(98),
      StartsWith("zentrolix: severe (98): cannot allocate memory for the file buffer"));
}

}  // namespace
}  // namespace zx_test
