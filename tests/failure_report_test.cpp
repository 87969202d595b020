/*
 * Tests the failure report: how its first line and system-error line are composed, how the call
 * listing is laid out and cut when the buffer runs out, and what the whole report does when the
 * process ends. The death tests go through report(), which hands cleanup steps to the module
 * before calling report_failure, and pass the address of the global stored_error. The marker steps
 * write to standard error, so a test's expression can check the order of the output and see that
 * the code was cleared before the close step ran. The traced test forks its own child and watches
 * it under ptrace.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "call_listing.h"
#include "failure_report.h"

namespace zx_test {
namespace {

using namespace zx;

// Fixed names that the reports print. No test opens them, because the cleanup steps are only
// markers.
constexpr std::string_view kDataPath = "/some/dir/PardisoData.TXT";
constexpr std::string_view kResultPath = "/some/dir/PardisoResults.TXT";

// The failure with this number, looked up in the table: every number that a test
// names must be one of its rows.
Failure failure_numbered(int number) {
  // The loop hands back the row's own number as a Failure, so a number outside the table can never
  // reach report_failure.
  for (const FailureMessage& row : kFailureMessages)
    if (row.number == number) return row.number;
  // ADD_FAILURE marks the test as failed but lets it go on, so the caller still gets a value it
  // can use.
  ADD_FAILURE() << "no failure numbered " << number;
  return kNoFailure;
}

// Composes the line twice: once to learn its length, once to fill a string of exactly that size.
std::string first_line(int number, std::string_view name) {
  const Failure failure = failure_numbered(number);
  std::string line(compose_first_line(nullptr, 0, failure, kUnitNumber, name), '\0');
  // The size + 1 lets the composer write its terminating zero into the slot std::string keeps
  // after its characters.
  compose_first_line(line.data(), line.size() + 1, failure, kUnitNumber, name);
  return line;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // With no line feed left, the rest is dropped whole. A trailing line feed therefore adds no
    // empty last line, so "a\nb\n" gives {"a", "b"}.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// Escapes a literal for the POSIX extended expressions of death tests.
std::string literal(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    // Each character that is special in a POSIX extended expression gets a backslash, so "(24)"
    // becomes "\(24\)".
    if (std::strchr(".[]{}()\\*+?|^$", c) != nullptr) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// --- first line ----------------------------------------------------------------

TEST(FailureReportFirstLine, EveryFailureOfTheTableReadsByteForByte) {
  const struct {
    int number;
    const char* expected;
  } rows[] = {
      {9, "zentrolix: severe (9): permission to access file denied, unit 98, file /some/dir/PardisoData.TXT\n"},
      {24, "zentrolix: severe (24): end-of-file during read, unit 98, file /some/dir/PardisoData.TXT\n"},
      {28, "zentrolix: severe (28): CLOSE error, unit 98, file /some/dir/PardisoData.TXT\n"},
      {29, "zentrolix: severe (29): file not found, unit 98, file /some/dir/PardisoData.TXT\n"},
      {30, "zentrolix: severe (30): open failure, unit 98, file /some/dir/PardisoData.TXT\n"},
      {38, "zentrolix: severe (38): error during write, unit 98, file /some/dir/PardisoData.TXT\n"},
      {39, "zentrolix: severe (39): error during read, unit 98, file /some/dir/PardisoData.TXT\n"},
      {41, "zentrolix: severe (41): insufficient virtual memory\n"},
      {42, "zentrolix: severe (42): no such device, unit 98, file /some/dir/PardisoData.TXT\n"},
      {43, "zentrolix: severe (43): file name specification error, unit 98, file /some/dir/PardisoData.TXT\n"},
      {47, "zentrolix: severe (47): write to READONLY file, unit 98, file /some/dir/PardisoData.TXT\n"},
      {59, "zentrolix: severe (59): list-directed I/O syntax error, unit 98, file /some/dir/PardisoData.TXT\n"},
      {64, "zentrolix: severe (64): input conversion error, unit 98, file /some/dir/PardisoData.TXT\n"},
      {98,
       "zentrolix: severe (98): cannot allocate memory for the file buffer - out of memory, unit 98, file "
       "/some/dir/PardisoData.TXT\n"},
  };
  // Each row is expected byte for byte with the data path as the name. Row 41 carries no unit or
  // file part.
  for (const auto& row : rows) EXPECT_EQ(first_line(row.number, kDataPath), row.expected) << row.number;
}

TEST(FailureReportFirstLine, FileNameIsTakenLiterally) {
  // Percent signs in a path are text, not placeholders.
  EXPECT_EQ(first_line(24, "/tmp/100%s%d/PardisoData.TXT"),
            "zentrolix: severe (24): end-of-file during read, unit 98, file /tmp/100%s%d/PardisoData.TXT\n");
  // An empty name still keeps the ", file " part and ends straight after it.
  EXPECT_EQ(first_line(29, ""), "zentrolix: severe (29): file not found, unit 98, file \n");
}

TEST(FailureReportFirstLine, ControlCharactersAndStrayBytesOfTheNameAreShownAsEscapes) {
  // A name can neither forge lines of the report nor reach the terminal as a control
  // sequence; every other character of well-formed UTF-8 is shown as it is.
  const struct {
    const char* name;
    const char* shown;
  } rows[] = {
      // C0 controls and DEL; a backslash stays a backslash
      {"/tmp/a\nzentrolix: fine", "/tmp/a\\nzentrolix: fine"},
      {"\x1b[31m\t\r\x01\x7f\x1f b", "\\x1b[31m\\t\\r\\x01\\x7f\\x1f b"},
      {"a\\b", "a\\b"},
      // C1 controls in UTF-8, at both edges of their range, and as single bytes
      {"\xc2\x9b" "31m", "\\u009b31m"},
      {"\xc2\x9d" "0;x\x07", "\\u009d0;x\\x07"},
      {"\xc2\x80|\xc2\x9f", "\\u0080|\\u009f"},
      {"a\x9b" "b\x9d", "a\\x9bb\\x9d"},
      // characters that are no controls: NBSP, é, ß (C3 9F), 日本, an emoji, and the
      // first and last code points next to each invalid range
      {"\xc2\xa0", "\xc2\xa0"},
      {"caf\xc3\xa9 Stra\xc3\x9f" "e", "caf\xc3\xa9 Stra\xc3\x9f" "e"},
      {"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
       "\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
      // bytes of no well-formed sequence, each escaped on its own: overlong forms, a
      // surrogate, a code point above U+10FFFF, cut-off sequences, bytes that begin none
      {"\xc0\xaf \xc1\xbf \xe0\x9f\xbf \xf0\x8f\xbf\xbf",
       "\\xc0\\xaf \\xc1\\xbf \\xe0\\x9f\\xbf \\xf0\\x8f\\xbf\\xbf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a\xe2\x82", "a\\xe2\\x82"},
      {"\xe2\x82z \xe2\x82\xc3\xa9 \xf0\x9f\x98 \xe2\xc2\x9b",
       "\\xe2\\x82z \\xe2\\x82\xc3\xa9 \\xf0\\x9f\\x98 \\xe2\\u009b"},
      {"\xff\xfe\xf5\x80\xbf", "\\xff\\xfe\\xf5\\x80\\xbf"},
  };
  // Every row is run with failure 29, so only the escaped name differs from one expected line to
  // the next.
  const std::string opening = "zentrolix: severe (29): file not found, unit 98, file ";
  for (const auto& row : rows) EXPECT_EQ(first_line(29, row.name), opening + row.shown + "\n") << row.shown;
}

TEST(FailureReportFirstLine, SmallBufferIsCutNeverOverrun) {
  // Any buffer size gives the same full length back, so a caller can tell that the line was cut.
  const std::size_t full = compose_first_line(nullptr, 0, kEndOfFile, kUnitNumber, kDataPath);
  EXPECT_EQ(full, first_line(24, kDataPath).size());
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  // With room for 10 bytes, the composer writes 9 characters and a zero, yet still returns the
  // full length.
  EXPECT_EQ(compose_first_line(buffer, 10, kEndOfFile, kUnitNumber, kDataPath), full);
  EXPECT_STREQ(buffer, "zentrolix");
  // Bytes 10 and 11 keep their '#', which shows that nothing was written past the given size.
  EXPECT_EQ(buffer[10], '#');
  EXPECT_EQ(buffer[11], '#');
}

// --- system error line --------------------------------------------------------------

TEST(FailureReportSystemErrorLine, TheCLibraryTextOfEveryCode) {
  const struct {
    int code;
    const char* expected;
  } rows[] = {
      {ENOENT, "zentrolix: No such file or directory\n"},
      {ENOSPC, "zentrolix: No space left on device\n"},
      {EIO, "zentrolix: Input/output error\n"},
      {9999, "zentrolix: Unknown error 9999\n"},
      {0x7fffffff, "zentrolix: Unknown error 2147483647\n"},
      {-5, "zentrolix: Unknown error -5\n"},
  };
  // The composed length is used instead of strlen, so the test depends only on the returned count.
  for (const auto& row : rows) {
    char line[1024];
    const std::size_t length = compose_system_error_line(line, sizeof line, row.code);
    EXPECT_EQ(std::string(line, length), row.expected) << row.code;
  }
}

// --- call listing --------------------------------------------------------------------

// A frame line without its line feed: image (17), PC (16 hexadecimal digits), then
// routine, line and source unknown.
bool is_frame_line(const std::string& line) {
  // 75 is the layout spelled out: 17 image characters, 2 spaces, 16 hexadecimal digits, and a
  // 40-character tail of fixed Unknown columns.
  if (line.size() != 75 || line.compare(17, 2, "  ") != 0) return false;
  for (char c : line.substr(19, 16))
    if (std::strchr("0123456789ABCDEF", c) == nullptr) return false;
  return line.substr(35) == "  Unknown               Unknown  Unknown";
}

std::string hex_pc(std::uintptr_t pc) {
  char text[32];
  // PRIXPTR prints uppercase hexadecimal, zero-padded to 16 digits, which matches the PC column.
  std::snprintf(text, sizeof text, "%016" PRIXPTR, pc);
  return text;
}

// The listing text together with the return address of the function that made it.
struct Listing {
  std::string text;
  std::uintptr_t caller_pc;
};

// Lists the calls from its own frame outward, as the report does from its entry.
[[gnu::noinline]] Listing list_from_here() {
  std::vector<char> buffer(kFailureTextCapacity);
  // Copies 7 bytes so the terminating zero comes along. The listing is then appended at offset 6,
  // the prefix length passed on the next line.
  std::memcpy(buffer.data(), "first\n", 7);
  // Starting from this function's own frame means the walk's first line names this test program.
  const std::size_t length = append_call_listing(buffer.data(), buffer.size(), 6, __builtin_frame_address(0));
  EXPECT_EQ(length, std::strlen(buffer.data()));
  // The return address points into the test body. The test expects it as the PC of the second
  // frame line.
  return {std::string(buffer.data(), length),
          reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)))};
}

TEST(CallListing, HeadingThenOneLinePerFrameInnermostFirst) {
  const Listing listing = list_from_here();
  asm volatile("");  // keeps the call above from becoming a jump
  ASSERT_EQ(listing.text.back(), '\n');
  const std::vector<std::string> lines = split_lines(listing.text);
  // At least the prefix, the heading and three frame lines.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1],
            "Image              PC                Routine            Line        Source             ");
  bool saw_libc = false;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    ASSERT_TRUE(is_frame_line(lines[i])) << '"' << lines[i] << '"';
    // The walk must reach at least one frame inside libc.so.6 on its way outward.
    if (lines[i].substr(0, 17) == "libc.so.6        ") saw_libc = true;
  }
  // The program's frames name its file (cut to 17), not the path it was started by.
  EXPECT_EQ(lines[2].substr(0, 17), "failure_report_te");
  // The listing's own frames are left out: the second frame is the caller of the entry.
  EXPECT_EQ(lines[3].substr(19, 16), hex_pc(listing.caller_pc));
  EXPECT_TRUE(saw_libc) << listing.text;
}

TEST(CallListing, FrameLineColumns) {
  const struct {
    CallFrame frame;
    const char* expected;
  } rows[] = {
      {{"libc.so.6", 0x7f12ab},
       "libc.so.6          00000000007F12AB  Unknown               Unknown  Unknown\n"},
      {{"a_very_long_module_name.so", 0xFFFFFFFFFFFFFFFF},
       "a_very_long_modul  FFFFFFFFFFFFFFFF  Unknown               Unknown  Unknown\n"},
      {{"", 0x1000}, "                   0000000000001000  Unknown               Unknown  Unknown\n"},
  };
  for (const auto& row : rows) {
    char buffer[256] = {};
    // The third argument is the length already in the buffer. Here it is 0, so the frame line
    // starts the text.
    ListingText text(buffer, sizeof buffer, 0);
    EXPECT_TRUE(text.add_frame(row.frame));
    EXPECT_EQ(std::string(buffer, text.length()), row.expected);
  }
}

// Strips everything up to the last slash. A name without a slash, or an empty one, comes back
// unchanged.
TEST(CallListing, ModuleBaseName) {
  EXPECT_EQ(module_base_name("/usr/lib/x86_64-linux-gnu/libc.so.6"), "libc.so.6");
  EXPECT_EQ(module_base_name("./zentrolix"), "zentrolix");
  EXPECT_EQ(module_base_name("zentrolix"), "zentrolix");
  EXPECT_EQ(module_base_name(""), "");
}

const std::string kOverflowEnd = "\nStack trace buffer overflow; further frames not shown.\n";

TEST(CallListing, OverflowWritesWhatFitsThenTheNote) {
  // Room for the prefix, the heading, 30 bytes of a frame line and the note.
  const std::string heading = std::string(kListingHeading) + "\n";
  // A frame line needs 76 bytes, but only 30 are left. The expected text shows those 30 bytes
  // kept: the image column, the two spaces and 11 zeros.
  const std::size_t capacity = 4 + heading.size() + 30 + kOverflowEnd.size() + 1;
  std::vector<char> buffer(capacity + 8, '#');
  std::memcpy(buffer.data(), "abc\n", 4);
  // Starts after the 4 bytes of "abc\n" already in the buffer, which the listing keeps.
  ListingText text(buffer.data(), capacity, 4);
  EXPECT_TRUE(text.add_heading());
  EXPECT_FALSE(text.add_frame({"libc.so.6", 0x10}));
  EXPECT_TRUE(text.overflowed());
  // Once overflowed, later frames are refused and the text stays as it is.
  EXPECT_FALSE(text.add_frame({"libc.so.6", 0x20}));
  // The text ends exactly one byte short of the capacity, leaving room for the terminating zero.
  EXPECT_EQ(text.length(), capacity - 1);
  EXPECT_EQ(std::string(buffer.data()),
            "abc\n" + heading + "libc.so.6          00000000000" + kOverflowEnd);
  // The byte at the capacity keeps its '#', so nothing was written past the limit.
  EXPECT_EQ(buffer[capacity], '#');
}

// A real stack fits in neither 200 nor 400 bytes. Both runs must fill the buffer to capacity - 1
// and end with the whole note.
TEST(CallListing, RealStackIntoSmallBufferEndsWithOverflowNote) {
  for (std::size_t capacity : {std::size_t{200}, std::size_t{400}}) {
    std::vector<char> buffer(capacity + 8, '#');
    buffer[0] = '\0';
    const std::size_t length = append_call_listing(buffer.data(), capacity, 0, __builtin_frame_address(0));
    EXPECT_EQ(length, capacity - 1);
    const std::string text(buffer.data());
    ASSERT_EQ(text.size(), length);
    EXPECT_EQ(text.substr(text.size() - kOverflowEnd.size()), kOverflowEnd);
    EXPECT_EQ(buffer[capacity], '#');
  }
}

TEST(CallListing, BufferBelowTheNoteIsNeverOverrun) {
  char buffer[24];
  std::memset(buffer, '#', sizeof buffer);
  buffer[0] = '\0';
  // A 16-byte capacity is smaller than the note. The note's first 15 characters are written, then
  // the zero.
  const std::size_t length = append_call_listing(buffer, 16, 0, __builtin_frame_address(0));
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(std::string(buffer), "\nStack trace bu");  // no line fits, the note is cut
  EXPECT_EQ(buffer[16], '#');
}

// The note for a walk that stopped early is appended after the 6-byte prefix, like the overflow
// note.
TEST(CallListing, AbortedWalkNote) {
  char buffer[128] = "first\n";
  ListingText text(buffer, sizeof buffer, 6);
  text.end_aborted();
  EXPECT_EQ(std::string(buffer), "first\n\nStack trace terminated abnormally.\n");
}

// --- the report, to the end of the process --------------------------------------

int stored_error = 0;

// Marks the discard step in standard error, so an expression can check where it falls in the
// output.
void discard_marking() { std::fputs("#discarded\n", stderr); }
// Prints stored_error as the close step sees it. The tests expect 0, which shows the report had
// cleared the code by then.
Failure close_marking() {
  std::fprintf(stderr, "#closed, stored error %d\n", stored_error);
  return kNoFailure;
}
Failure close_refused() { return kCloseError; }

// Installs the cleanup steps, then reports through the global stored_error. Passing {} as steps
// gives the report none to run, so no markers appear.
[[noreturn]] void report(int failure_number, std::string_view name, int error, bool failed_open,
                         CleanupSteps steps = {discard_marking, close_marking}) {
  hand_cleanup_steps(steps);
  stored_error = error;
  report_failure(failure_numbered(failure_number), {kUnitNumber, name, &stored_error, failed_open});
}

const std::string kHeadingPattern = "Image {14}PC {16}Routine {12}Line {8}Source {13}\n";
const std::string kFramePattern = ".{17}  [0-9A-F]{16}  Unknown {15}Unknown  Unknown\n";

// Each failure of the table must end the process with its own number and open its output with its
// first line, the heading and a frame line.
TEST(FailureReportDeathTest, ExitCodeIsTheFailureNumberAndTextOpensWithItsFirstLine) {
  for (int number : {9, 24, 28, 29, 30, 38, 39, 41, 42, 43, 47, 59, 64, 98}) {
    EXPECT_EXIT(report(number, kDataPath, 0, false, {}), ::testing::ExitedWithCode(number),
                "^" + literal(first_line(number, kDataPath)) + kHeadingPattern + kFramePattern)
        << number;
  }
}

// The first frame is the test program's own, followed by one or more frame lines up to the end of
// the output.
TEST(FailureReportDeathTest, FullTextListsTheReportEntryFirst) {
  EXPECT_EXIT(report(24, kDataPath, 0, false, {}), ::testing::ExitedWithCode(24),
              "^zentrolix: severe \\(24\\): end-of-file during read, unit 98, file " + literal(kDataPath) + "\n" +
                  kHeadingPattern + "failure_report_te  [0-9A-F]{16}  Unknown {15}Unknown  Unknown\n(" +
                  kFramePattern + ")+$");
}

// The C library text of the stored code comes before anything else, including the discard marker
// after a failed open. 99999 has no text of its own, so it shows as an unknown error.
TEST(FailureReportDeathTest, SystemErrorLineComesFirstAndTheCodeIsCleared) {
  EXPECT_EXIT(report(39, kDataPath, EIO, false), ::testing::ExitedWithCode(39),
              "^zentrolix: Input/output error\nzentrolix: severe \\(39\\): error during read, [^#]*"
              "#closed, stored error 0\n$");
  EXPECT_EXIT(report(30, kDataPath, 99999, true), ::testing::ExitedWithCode(30),
              "^zentrolix: Unknown error 99999\n#discarded\n"
              "zentrolix: severe \\(30\\): open failure, [^#]*#closed, stored error 0\n$");
}

// A stored code of 0 produces no system-error line.
TEST(FailureReportDeathTest, NoStoredCodeNoSystemErrorLine) {
  EXPECT_EXIT(report(59, kDataPath, 0, false), ::testing::ExitedWithCode(59),
              "^zentrolix: severe \\(59\\): list-directed I/O syntax error, [^#]*#closed, stored error 0\n$");
}

// The discard step runs only when failed_open is true, and before the text is written.
TEST(FailureReportDeathTest, DiscardOnlyAfterAFailedOpenAndBeforeTheText) {
  EXPECT_EXIT(report(9, kDataPath, 0, true), ::testing::ExitedWithCode(9),
              "^#discarded\nzentrolix: severe \\(9\\): [^#]*#closed, stored error 0\n$");
  EXPECT_EXIT(report(47, kResultPath, 0, false), ::testing::ExitedWithCode(47),
              "^zentrolix: severe \\(47\\): [^#]*#closed, stored error 0\n$");
}

// The refused close adds a second first line for failure 28, followed by its heading and frames.
// The exit code becomes 28, not the original 38.
TEST(FailureReportDeathTest, RefusedCloseGivesASecondTextAndItsNumber) {
  EXPECT_EXIT(report(38, kResultPath, ENOSPC, false, {discard_marking, close_refused}),
              ::testing::ExitedWithCode(28),
              "^zentrolix: No space left on device\n"
              "zentrolix: severe \\(38\\): error during write, unit 98, file " + literal(kResultPath) + "\n"
              "[^#]*\nzentrolix: severe \\(28\\): CLOSE error, unit 98, file " + literal(kResultPath) + "\n" +
                  kHeadingPattern + "(" + kFramePattern + ")+$");
}

// The name is reported with failed_open true, so the discard marker leads the output.
TEST(FailureReportDeathTest, NoRawC1ControlReachesStandardError) {
  // CSI written in UTF-8 and as a single byte: both shown as escapes, and no byte 0x9b
  // anywhere in what the report writes.
  EXPECT_EXIT(report(29, "/tmp/\xc2\x9b" "2J\x9b" "31m/PardisoData.TXT", 0, true), ::testing::ExitedWithCode(29),
              "^#discarded\n" + literal("zentrolix: severe (29): file not found, unit 98, file "
                                         "/tmp/\\u009b2J\\x9b31m/PardisoData.TXT\n") +
                  "[^\x9b]*$");
}

// The discard step overwrites the name. The report must still print it as it was at the call.
TEST(FailureReportDeathTest, ANameReleasedByTheDiscardIsStillReported) {
  static char name[] = "/some/dir/PardisoData.TXT";
  // The memset keeps the last byte, the terminating zero, so the name stays a string of 'x'.
  const CleanupSteps steps{[] { std::memset(name, 'x', sizeof name - 1); }, nullptr};
  EXPECT_EXIT(report(29, name, 0, true, steps), ::testing::ExitedWithCode(29),
              "^zentrolix: severe \\(29\\): file not found, unit 98, file " + literal(kDataPath) + "\n");
}

// If the pipe cannot be made, exit code 100 makes the test fail instead of testing the wrong
// thing.
TEST(FailureReportDeathTest, StandardErrorWithoutAReaderStillEndsWithTheFailureNumber) {
  // Standard error is a pipe whose reader has gone: every line the report writes there
  // is lost, and the process still ends with the failure number, not by a signal.
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(100);
        ::close(ends[0]);
        ::dup2(ends[1], STDERR_FILENO);
        report(39, kDataPath, EIO, false, {});
      },
      ::testing::ExitedWithCode(39), "");
}

// Refuses every block.
void* no_memory(std::size_t) { return nullptr; }
// Refuses only blocks of kFailureTextCapacity or more, so a small buffer is still available.
void* no_large_block(std::size_t size) { return size >= kFailureTextCapacity ? nullptr : std::malloc(size); }

// With no large buffer, only the first line is written. No heading or frames follow.
TEST(FailureReportDeathTest, WithoutTheLargeBufferOnlyTheFirstLine) {
  EXPECT_EXIT((set_text_buffer_allocator(no_large_block), report(24, kDataPath, 0, false, {})),
              ::testing::ExitedWithCode(24),
              "^zentrolix: severe \\(24\\): end-of-file during read, unit 98, file " + literal(kDataPath) + "\n$");
}

// With no buffer at all, a fixed note naming the failure is written instead. The close step still
// runs and the exit code is unchanged.
TEST(FailureReportDeathTest, WithoutAnyBufferANoteAndTheSameExitCode) {
  EXPECT_EXIT((set_text_buffer_allocator(no_memory), report(41, kDataPath, 0, false)), ::testing::ExitedWithCode(41),
              "^zentrolix: no memory for the message of failure 41\n#closed, stored error 0\n$");
}

// Each level is a real frame. The report at depth 0 never returns, so it fires at the bottom of a
// stack about 400 calls deep.
[[gnu::noinline]] void descend(int depth) {
  if (depth < 0) return;
  if (depth == 0) report(24, kDataPath, 0, false, {});
  descend(depth - 1);
  asm volatile("");  // keeps each level a real call
}

// The deep stack overruns the text buffer. The output ends with a cut frame line and then the
// overflow note.
TEST(FailureReportDeathTest, DeepStackEndsWithTheOverflowNote) {
  EXPECT_EXIT(descend(400), ::testing::ExitedWithCode(24),
              "^zentrolix: severe \\(24\\): [^\n]*\n" + kHeadingPattern + "(" + kFramePattern +
                  ")+[^\n]*\nStack trace buffer overflow; further frames not shown\\.\n$");
}

// The child asks to be traced and stops itself, so the parent is attached before the report
// starts.
TEST(FailureReportTraced, BreakpointForTheTracerThenTheExit) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    std::raise(SIGSTOP);
    dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);  // the failure text is not under test here
    report(24, kDataPath, 0, false, {});
  }
  // A tracer that passes every signal on, as strace does; a debugger stops at the trap.
  bool saw_trap = false;
  int status = 0;
  // Runs until the child stops for good. The final status is then an exit or a termination signal.
  while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    const int signal = WSTOPSIG(status);
    if (signal == SIGTRAP) saw_trap = true;
    // The SIGSTOP the child raised is swallowed, and every other signal is delivered, the trap
    // included.
    ptrace(PTRACE_CONT, child, nullptr, signal == SIGSTOP ? 0 : signal);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // Exit code 125 is the child's sign that PTRACE_TRACEME was refused, so there is nothing to
  // check.
  if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "tracing is not allowed here";
  EXPECT_TRUE(saw_trap);
  EXPECT_EQ(WEXITSTATUS(status), 24);
}

}  // namespace
}  // namespace zx_test
