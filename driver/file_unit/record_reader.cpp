#include "record_reader.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "posix_calls.h"
#include "value_syntax.h"

namespace zx::record_reader {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfFileMark = '\x1a';

const char* find_line_feed(const RecordBuffer& buffer, std::size_t from) {
  return static_cast<const char*>(
      std::memchr(buffer.bytes + from, kLineFeed, buffer.end - from));
}

// Doubles the buffer for a record that does not fit; the unfinished record stays at
// its front.
int grow(RecordBuffer& buffer) {
  if (buffer.capacity > std::numeric_limits<std::size_t>::max() / 2) return kBufferOutOfMemory;
  std::size_t doubled = buffer.capacity * 2;
  void* grown = posix::posix_calls().realloc(buffer.bytes, doubled);
  if (grown == nullptr) return kBufferOutOfMemory;
  buffer.bytes = static_cast<char*>(grown);
  buffer.capacity = doubled;
  return kNoFailure;
}

// Fills the free part of the buffer with one read of the file. `delivered` is the
// number of bytes the read gave; a short read means the file has ended, and a last
// line without a line end is then given one so that it becomes a record. read(2)
// reports the end of a file only by delivering nothing, never as an error, so every
// error is a read error.
int fill(Connection& connection, std::size_t& delivered) {
  RecordBuffer& buffer = connection.input;
  std::size_t asked = buffer.capacity - buffer.end;
  ssize_t got;
  do {
    got = posix::posix_calls().read(connection.fd, buffer.bytes + buffer.end, asked);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    connection.stored_error = errno;
    return kReadError;
  }
  delivered = static_cast<std::size_t>(got);
  buffer.end += delivered;
  if (delivered > 0 && delivered < asked && buffer.bytes[buffer.end - 1] != kLineFeed)
    buffer.bytes[buffer.end++] = kLineFeed;
  return kNoFailure;
}

}  // namespace

int create_buffer(Connection& connection) {
  void* bytes = posix::posix_calls().malloc(kInitialRecordBuffer);
  if (bytes == nullptr) return kOutOfMemory;
  connection.input = RecordBuffer{static_cast<char*>(bytes), kInitialRecordBuffer, 0, 0};
  return kNoFailure;
}

void release_buffer(Connection& connection) {
  posix::posix_calls().free(connection.input.bytes);
  connection.input = RecordBuffer{};
}

int take_record(Connection& connection, std::string_view& record) {
  RecordBuffer& buffer = connection.input;
  std::size_t begin = buffer.next;
  const char* line_feed = find_line_feed(buffer, begin);
  if (line_feed == nullptr) {
    // The bytes left are the start of an unfinished record: move them to the front
    // and read on behind them until a line feed or the end of the file.
    std::size_t unfinished = buffer.end - buffer.next;
    std::memmove(buffer.bytes, buffer.bytes + buffer.next, unfinished);
    buffer.next = 0;
    buffer.end = unfinished;
    begin = 0;
    while (line_feed == nullptr) {
      if (buffer.end == buffer.capacity) {
        if (int failure = grow(buffer)) return failure;
      }
      std::size_t scan_from = buffer.end;
      std::size_t delivered = 0;
      if (int failure = fill(connection, delivered)) return failure;
      if (delivered == 0) {
        if (buffer.end == 0) return kEndOfFile;
        // The file ended right after a full buffer: what is left is its last record.
        line_feed = buffer.bytes + buffer.end;
        break;
      }
      line_feed = find_line_feed(buffer, scan_from);
    }
  }
  std::size_t record_end = static_cast<std::size_t>(line_feed - buffer.bytes);
  buffer.next = record_end < buffer.end ? record_end + 1 : record_end;
  while (record_end > begin && buffer.bytes[record_end - 1] == kCarriageReturn) --record_end;
  record = std::string_view(buffer.bytes + begin, record_end - begin);
  if (record.size() == 1 && record[0] == kEndOfFileMark) return kEndOfFile;
  return kNoFailure;
}

int read_no_items(Connection& connection) {
  std::string_view record;
  return take_record(connection, record);
}

namespace {

template <typename Element>
int read_elements(Connection& connection, std::span<Element> items) {
  std::string_view record;
  if (int failure = take_record(connection, record)) return failure;
  ConnectionRecords records(connection);
  ElementInput input(records, record);
  for (Element& element : items) {
    if (int failure = input.read(element)) return failure;
  }
  // The rest of the current record is dropped: the next operation takes a new one.
  return kNoFailure;
}

}  // namespace

int read_items(Connection& connection, std::span<double> items) {
  return read_elements(connection, items);
}

int read_items(Connection& connection, std::span<std::int32_t> items) {
  return read_elements(connection, items);
}

}  // namespace zx::record_reader
