#include "result_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "posix_calls.h"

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

// Writes all of `bytes` at the current position. A short write is continued from
// where it stopped, so a record counts as written only when every byte went out.
int write_all(Connection& connection, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = posix::posix_calls().write(connection.fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      connection.stored_error = errno;
      return kWriteError;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return kNoFailure;
}

// Cuts the file at the current position, which is the end of the record just written.
int cut_here(Connection& connection) {
  const posix::Calls& calls = posix::posix_calls();
  off_t position = calls.lseek(connection.fd, 0, SEEK_CUR);
  if (position < 0 || calls.ftruncate(connection.fd, position) != 0) {
    connection.stored_error = errno;
    return kWriteError;
  }
  return kNoFailure;
}

// Hands the record with its CR LF to the file in one request, then cuts the file
// behind the first record written after the open.
int emit_record(Connection& connection) {
  OutputRecord& record = connection.output;
  char line[kRightMargin + sizeof kRecordEnd];
  std::memcpy(line, record.chars, record.length);
  std::memcpy(line + record.length, kRecordEnd, sizeof kRecordEnd);
  if (int failure = write_all(connection, line, record.length + sizeof kRecordEnd)) return failure;
  if (connection.cut_pending) {
    if (int failure = cut_here(connection)) return failure;
    connection.cut_pending = false;
  }
  return kNoFailure;
}

// Places a text item, cut into as many records as it needs: a record that it fills
// and that more of the text follows is written out at once; the record holding the
// text's last piece stays open for the next item.
int place_text(Connection& connection, std::string_view text) {
  OutputRecord& record = connection.output;
  std::size_t margin = connection.right_margin;
  place_leading_blank(record);
  while (!text.empty()) {
    if (record.length == margin) {
      if (int failure = emit_record(connection)) return failure;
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
int place_number(Connection& connection, std::int32_t number) {
  OutputRecord& record = connection.output;
  place_leading_blank(record);
  if (record.length + kNumberFieldWidth > connection.right_margin) {
    if (int failure = emit_record(connection)) return failure;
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

int write_items(Connection& connection, std::string_view text) {
  if (connection.read_only) return kWriteToReadOnly;
  start_record(connection.output);
  if (int failure = place_text(connection, text)) return failure;
  return emit_record(connection);
}

int write_items(Connection& connection, std::string_view text, std::int32_t number) {
  if (connection.read_only) return kWriteToReadOnly;
  start_record(connection.output);
  if (int failure = place_text(connection, text)) return failure;
  if (int failure = place_number(connection, number)) return failure;
  return emit_record(connection);
}

}  // namespace zx::result_writer
