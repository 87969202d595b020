// Record reader throughput: taking records from a file of short lines and from one
// very long line (buffer doubling), and the test routine's reading stage on a data file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "record_reader.h"
#include "file_stages.h"

namespace {

// A temporary file holding `bytes`, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes) {
    char path[] = "/tmp/zx-bench-XXXXXX";
    fd_ = ::mkstemp(path);
    path_ = path;
    if (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      std::abort();
  }
  ~ScratchFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // A fresh connection at the start of the file.
  zx::Connection connect() const {
    zx::Connection connection;
    connection.fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (connection.fd < 0 || zx::record_reader::create_buffer(connection) != zx::kNoFailure)
      std::abort();
    return connection;
  }
  const std::string& path() const { return path_; }
  static void disconnect(zx::Connection& connection) {
    ::close(connection.fd);
    zx::record_reader::release_buffer(connection);
  }

 private:
  int fd_;
  std::string path_;
};

void take_all_records(benchmark::State& state, const std::string& bytes) {
  ScratchFile file(bytes);
  for (auto _ : state) {
    zx::Connection connection = file.connect();
    std::string_view record;
    while (zx::record_reader::take_record(connection, record) == zx::kNoFailure)
      benchmark::DoNotOptimize(record.data());
    ScratchFile::disconnect(connection);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ShortLines(benchmark::State& state) {
  std::string bytes;
  while (bytes.size() < (1 << 20)) bytes += "  1.25  -3.5e+01  7  42\r\n";
  take_all_records(state, bytes);
}
BENCHMARK(BM_ShortLines);

void BM_OneLongLine(benchmark::State& state) {
  take_all_records(state, std::string(1 << 20, '7') + "\n");
}
BENCHMARK(BM_OneLongLine);

// The reading stage of the test routine, open and close included.
void BM_ReadingStage(benchmark::State& state) {
  std::string bytes;
  auto block = [&bytes](const char* value, int count) {
    bytes += "heading\n";
    for (int i = 0; i < count; ++i) bytes += std::string(value) + (i % 5 == 4 ? "\n" : " ");
    bytes += "\n";
  };
  block("0.125e+01", zx::kStoredValues);
  block("3", zx::kRowPointers);
  block("17", zx::kStoredValues);
  block("-2.5", zx::kEquations);
  ScratchFile file(bytes);
  static double a[zx::kStoredValues], b[zx::kEquations];
  static std::int32_t ia[zx::kRowPointers], ja[zx::kStoredValues];
  for (auto _ : state) zx::read_data_file(file.path(), {a, ia, ja, b});
}
BENCHMARK(BM_ReadingStage);

}  // namespace

BENCHMARK_MAIN();
