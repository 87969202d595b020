#include "record_reader.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "posix_calls.h"
#include "retry_after_signal.h"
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
Failure grow(RecordBuffer& buffer) {
  if (buffer.capacity > std::numeric_limits<std::size_t>::max() / 2) return kBufferOutOfMemory;
  std::size_t doubled = buffer.capacity * 2;
  void* grown = posix::posix_calls().realloc(buffer.bytes, doubled);
  if (grown == nullptr) return kBufferOutOfMemory;
  buffer.bytes = static_cast<char*>(grown);
  buffer.capacity = doubled;
  return kNoFailure;
}

// Waits until the descriptor has bytes to read or its last writer has gone.
bool await_input(int fd) {
  pollfd readable{fd, POLLIN, 0};
  return retry_after_signal(-1, posix::posix_calls().poll, &readable, nfds_t{1}, -1) >= 0;
}

// One read of the file into `bytes`: the number of bytes delivered, 0 at the end of
// the file, or -1 with errno set. A FIFO is connected without blocking, and a FIFO
// that no writer has opened yet reads as ended: poll first, which waits for a first
// writer to appear, for bytes, or for the last writer to go. A descriptor that has
// nothing yet waits the same way.
ssize_t read_once(const Connection& connection, char* bytes, std::size_t count) {
  const posix::Calls& calls = posix::posix_calls();
  if (connection.fifo && !await_input(connection.fd)) return -1;
  for (;;) {
    const ssize_t got = retry_after_signal(ssize_t{-1}, calls.read, connection.fd, bytes, count);
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    if (!await_input(connection.fd)) return -1;
  }
}

// Reads once into the free part of the buffer. A read may deliver fewer bytes than
// asked at any time (a pipe whose writer pauses, a request of more than 2 GiB): the
// caller looks at them at once and reads again only when they do not end a record,
// so a writer that keeps its end open never holds up a reader that has what it
// needs. Only a read that delivers nothing is the end of the file. read(2) reports
// the end of a file only so, never as an error: every error is a read error.
Failure read_more(Connection& connection) {
  RecordBuffer& buffer = connection.input;
  const ssize_t got = read_once(connection, buffer.bytes + buffer.end, buffer.capacity - buffer.end);
  if (got < 0) {
    connection.stored_error = errno;
    return kReadError;
  }
  buffer.ended = got == 0;
  buffer.end += static_cast<std::size_t>(got);
  return kNoFailure;
}

}  // namespace

Failure create_buffer(Connection& connection) {
  void* bytes = posix::posix_calls().malloc(kInitialRecordBuffer);
  if (bytes == nullptr) return kOutOfMemory;
  connection.input = RecordBuffer{static_cast<char*>(bytes), kInitialRecordBuffer, 0, 0};
  return kNoFailure;
}

void release_buffer(Connection& connection) {
  posix::posix_calls().free(connection.input.bytes);
  connection.input = RecordBuffer{};
}

Failure take_record(Connection& connection, std::string_view& record) {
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
      if (buffer.ended) {
        if (buffer.end == 0) return kEndOfFile;
        // A last line without a line end is a record too.
        line_feed = buffer.bytes + buffer.end;
        break;
      }
      if (buffer.end == buffer.capacity) {
        if (Failure failure = grow(buffer)) return failure;
      }
      const std::size_t scan_from = buffer.end;
      if (Failure failure = read_more(connection)) return failure;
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

Failure read_no_items(Connection& connection) {
  std::string_view record;
  return take_record(connection, record);
}

namespace {

template <typename Element>
Failure read_elements(Connection& connection, std::span<Element> items) {
  std::string_view record;
  if (Failure failure = take_record(connection, record)) return failure;
  ConnectionRecords records(connection);
  ElementInput input(records, record);
  for (Element& element : items) {
    if (Failure failure = input.read(element)) return failure;
  }
  // The rest of the current record is dropped: the next operation takes a new one.
  return kNoFailure;
}

}  // namespace

Failure read_items(Connection& connection, std::span<double> items) {
  return read_elements(connection, items);
}

Failure read_items(Connection& connection, std::span<std::int32_t> items) {
  return read_elements(connection, items);
}

}  // namespace zx::record_reader
