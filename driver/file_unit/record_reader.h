#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "connection.h"
#include "failures.h"
#include "record_source.h"

// Input records of a connection: the file's bytes divided into records at line feeds,
// read into the connection's record buffer in large pieces. The functions that can
// fail return kNoFailure or the failure of the read operation, and store the system's
// error code in the connection where the failure report shows it.
namespace zx::record_reader {

// Creates the empty record buffer of a fresh connection: kNoFailure, or kOutOfMemory.
Failure create_buffer(Connection& connection);
// Releases the record buffer (nothing when there is none).
void release_buffer(Connection& connection);

// Takes the next record (without its line feed and the carriage returns right
// before it). Fails with kEndOfFile when there is none or it is the end-of-file mark,
// kReadError when the file cannot be read, kBufferOutOfMemory when the buffer cannot
// grow for a long record. The view stays valid until the next call.
Failure take_record(Connection& connection, std::string_view& record);

// The connection's records as element input sees them.
class ConnectionRecords final : public RecordSource {
 public:
  explicit ConnectionRecords(Connection& connection) : connection_(connection) {}
  Failure next_record(std::string_view& record) override { return take_record(connection_, record); }

 private:
  Connection& connection_;
};

// The read operations. Each takes a new record first; the one without items
// discards it, the others read their items' values from it on. The rest of the
// last record taken is never looked at again.
Failure read_no_items(Connection& connection);
Failure read_items(Connection& connection, std::span<double> items);
Failure read_items(Connection& connection, std::span<std::int32_t> items);

}  // namespace zx::record_reader
