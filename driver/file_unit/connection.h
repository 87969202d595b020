#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The connection record of the file unit: what the system holds for unit 98 from an
// open to the matching close. The open builds a fresh one, the close discards it.
namespace zx {

// A resolved name holds at most this many single-byte characters.
inline constexpr std::size_t kMaxResolvedName = 260;
// Size of the record buffer when a file is connected.
inline constexpr std::size_t kInitialRecordBuffer = 8192;
// Characters of one output record, its leading blank included.
inline constexpr std::size_t kRightMargin = 80;

// Bytes read from the file that no read operation has taken yet.
struct RecordBuffer {
  char* bytes = nullptr;
  std::size_t capacity = 0;  // grows by doubling, never shrinks while connected
  std::size_t next = 0;      // where the next record begins
  std::size_t end = 0;       // one past the last buffered byte
  bool ended = false;        // a read of the file delivered nothing: the file has ended
};

// The output record being built by a write operation.
struct OutputRecord {
  char chars[kRightMargin];
  std::size_t length = 0;
  bool leading_blank_owed = false;
};

struct Connection {
  char resolved_name[kMaxResolvedName + 1];  // zero byte after the name
  std::uint16_t resolved_name_length = 0;

  int fd = -1;  // -1 when no file is open (before the open, or after a refused close)
  bool read_only = false;
  std::uint16_t right_margin = kRightMargin;

  bool disk_file = false;    // the open file is a regular file
  bool fifo = false;         // the open file is a FIFO, connected for reading only
  bool cut_pending = false;  // the first record written cuts the file behind it
  // Of a disk file: the position of the next record written and the file's size, so
  // that a record that cannot be written whole can be taken back.
  std::uint64_t position = 0;
  std::uint64_t size = 0;

  RecordBuffer input;
  OutputRecord output;

  int stored_error = 0;  // errno of the failed system call, for the failure report

  std::string_view name() const { return {resolved_name, resolved_name_length}; }
};

}  // namespace zx
