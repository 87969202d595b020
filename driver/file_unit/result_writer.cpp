#include "result_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "posix_calls.h"
#include "retry_after_signal.h"

namespace zx::result_writer {
namespace {

constexpr char kRecordEnd[] = {'\r', '\n'};

void start_record(OutputRecord& record) {
  record.length = 0;
  record.leading_blank_owed = true;
}

void place_leading_blank(OutputRecord& record) {
  if (!record.leading_blank_owed) return;
  record.chars[record.length++] = ' ';
  record.leading_blank_owed = false;
}

// The longest record with its line end.
constexpr std::size_t kMaxLine = kRightMargin + sizeof kRecordEnd;

// Writes all of `bytes` at the current position. A short write is continued from
// where it stopped, so a record counts as written only when every byte went out.
// `written` counts the bytes that did.
Failure write_all(Connection& connection, const char* bytes, std::size_t count, std::size_t& written) {
  written = 0;
  while (written < count) {
    const ssize_t done =
        retry_after_signal(ssize_t{-1}, posix::posix_calls().write, connection.fd, bytes + written, count - written);
    if (done < 0) {
      connection.stored_error = errno;
      return kWriteError;
    }
    written += static_cast<std::size_t>(done);
  }
  return kNoFailure;
}

// The bytes of a disk file that a record about to be written at the connection's
// position will overwrite, kept so that a record that cannot be written whole can
// be taken back. Only the first record after the open meets older bytes; the others
// are written at the end of the file.
struct OverwrittenBytes {
  char bytes[kMaxLine];
  std::size_t count = 0;
};

Failure keep_overwritten(Connection& connection, std::size_t length, OverwrittenBytes& kept) {
  if (!connection.disk_file || connection.size <= connection.position) return kNoFailure;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, connection.size - connection.position));
  while (kept.count < wanted) {
    const ssize_t got = retry_after_signal(ssize_t{-1}, posix::posix_calls().pread, connection.fd, kept.bytes + kept.count,
                                           wanted - kept.count, static_cast<off_t>(connection.position + kept.count));
    if (got <= 0) {
      // Bytes that cannot be read back could not be put back either: write nothing.
      connection.stored_error = got < 0 ? errno : EIO;
      return kWriteError;
    }
    kept.count += static_cast<std::size_t>(got);
  }
  return kNoFailure;
}

// After a record was cut short: the older bytes it overwrote go back, and what it
// added beyond the file's old end is cut off, so that the file is as it was before
// the record. Best effort: the failure of the write is what gets reported.
void take_back(const Connection& connection, std::size_t written, const OverwrittenBytes& kept) {
  if (!connection.disk_file || written == 0) return;
  const posix::Calls& calls = posix::posix_calls();
  const auto start = static_cast<off_t>(connection.position);
  const std::size_t restore = std::min(written, kept.count);
  for (std::size_t done = 0; done < restore;) {
    const ssize_t count =
        retry_after_signal(ssize_t{-1}, calls.pwrite, connection.fd, kept.bytes + done, restore - done, start + static_cast<off_t>(done));
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  if (connection.position + written > connection.size) {
    const auto old_end = static_cast<off_t>(std::max(connection.size, connection.position));
    retry_after_signal(-1, calls.ftruncate, connection.fd, old_end);
    calls.lseek(connection.fd, start, SEEK_SET);
  }
}

// Cuts the file behind the record of `length` bytes just written at the connection's
// position. An older file no longer than that needs no cut.
Failure cut_behind(Connection& connection, std::size_t length) {
  const std::uint64_t end = connection.position + length;
  if (connection.size <= end) return kNoFailure;
  if (retry_after_signal(-1, posix::posix_calls().ftruncate, connection.fd, static_cast<off_t>(end)) != 0) {
    connection.stored_error = errno;
    return kWriteError;
  }
  connection.size = end;
  return kNoFailure;
}

// Hands the record with its CR LF to the file in one request, then cuts the file
// behind the first record written after the open. A record that cannot be written
// whole, or whose cut is refused, is taken back: a disk file is left as it was
// before it.
Failure emit_record(Connection& connection) {
  OutputRecord& record = connection.output;
  char line[kMaxLine];
  std::memcpy(line, record.chars, record.length);
  std::memcpy(line + record.length, kRecordEnd, sizeof kRecordEnd);
  const std::size_t length = record.length + sizeof kRecordEnd;
  OverwrittenBytes kept;
  if (Failure failure = keep_overwritten(connection, length, kept)) return failure;
  std::size_t written = 0;
  Failure failure = write_all(connection, line, length, written);
  if (failure == kNoFailure && connection.cut_pending) failure = cut_behind(connection, length);
  if (failure != kNoFailure) {
    take_back(connection, written, kept);
    return failure;
  }
  connection.cut_pending = false;
  connection.position += length;
  connection.size = std::max(connection.size, connection.position);
  return kNoFailure;
}

// Places a text item, cut into as many records as it needs: a record that it fills
// and that more of the text follows is written out at once; the record holding the
// text's last piece stays open for the next item.
Failure place_text(Connection& connection, std::string_view text) {
  OutputRecord& record = connection.output;
  std::size_t margin = connection.right_margin;
  place_leading_blank(record);
  while (!text.empty()) {
    if (record.length == margin) {
      if (Failure failure = emit_record(connection)) return failure;
      start_record(record);
      place_leading_blank(record);
    }
    std::size_t piece = std::min(text.size(), margin - record.length);
    std::memcpy(record.chars + record.length, text.data(), piece);
    record.length += piece;
    text.remove_prefix(piece);
  }
  return kNoFailure;
}

// Places a number field directly after what the record holds; a field that would
// cross the right margin goes to a record of its own.
Failure place_number(Connection& connection, std::int32_t number) {
  OutputRecord& record = connection.output;
  place_leading_blank(record);
  if (record.length + kNumberFieldWidth > connection.right_margin) {
    if (Failure failure = emit_record(connection)) return failure;
    start_record(record);
    place_leading_blank(record);
  }
  char field[kNumberFieldWidth];
  std::string_view text = number_field(number, field);
  std::memcpy(record.chars + record.length, text.data(), text.size());
  record.length += text.size();
  return kNoFailure;
}

}  // namespace

std::string_view number_field(std::int32_t value, char (&field)[kNumberFieldWidth]) {
  char digits[kNumberFieldWidth];
  // -2147483648 takes 11 characters, so every value fits.
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  std::size_t length = static_cast<std::size_t>(end - digits);
  std::memset(field, ' ', kNumberFieldWidth - length);
  std::memcpy(field + kNumberFieldWidth - length, digits, length);
  return {field, kNumberFieldWidth};
}

Failure write_items(Connection& connection, std::string_view text) {
  if (connection.read_only) return kWriteToReadOnly;
  start_record(connection.output);
  if (Failure failure = place_text(connection, text)) return failure;
  return emit_record(connection);
}

Failure write_items(Connection& connection, std::string_view text, std::int32_t number) {
  if (connection.read_only) return kWriteToReadOnly;
  start_record(connection.output);
  if (Failure failure = place_text(connection, text)) return failure;
  if (Failure failure = place_number(connection, number)) return failure;
  return emit_record(connection);
}

}  // namespace zx::result_writer
