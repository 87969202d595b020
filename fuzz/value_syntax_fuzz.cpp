// Feeds arbitrary bytes to element input as records and checks that every element
// ends in a value, a null value, a slash or one of the failures a read operation has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "failures.h"
#include "number_conversion.h"
#include "record_source.h"
#include "value_syntax.h"

namespace {

// Records are the input's lines. Each one is copied into a buffer of its own size that
// is freed when the next one is taken, so a view kept too long is caught by the
// address sanitizer.
class FuzzRecords final : public zx::RecordSource {
 public:
  explicit FuzzRecords(std::string_view input) : rest_(input) {}

  zx::Failure next_record(std::string_view& record) override {
    buffer_.reset();
    if (rest_.empty()) return zx::kEndOfFile;
    const std::size_t end = rest_.find('\n');
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    buffer_ = std::make_unique<char[]>(line.size() + 1);
    std::memcpy(buffer_.get(), line.data(), line.size());
    record = std::string_view(buffer_.get(), line.size());
    return zx::kNoFailure;
  }

 private:
  std::string_view rest_;
  std::unique_ptr<char[]> buffer_;
};

bool is_conversion_outcome(zx::Failure failure) {
  return failure == zx::kNoFailure || failure == zx::kConversionError;
}

template <class Element>
void read_operation(std::string_view input, std::size_t count) {
  FuzzRecords records(input);
  std::string_view first;
  if (records.next_record(first) != zx::kNoFailure) return;
  zx::ElementInput operation(records, first);
  for (std::size_t i = 0; i < count; ++i) {
    Element element{};
    const zx::Failure failure = operation.read(element);
    if (!zx::can_raise(zx::kReadOperation, failure)) std::abort();
    if (failure != zx::kNoFailure) {
      // The operation stays failed with the same number.
      if (operation.read(element) != failure) std::abort();
      return;
    }
  }
}

// A record that holds one value and nothing else: element input must give exactly what
// the conversions give for the same text, whichever way it scanned the value.
void compare_single_value(std::string_view text) {
  if (text.empty() || text.find_first_of(" \t\r\n,/()*'\"") != std::string_view::npos) return;
  FuzzRecords records(text);
  std::string_view first;
  if (records.next_record(first) != zx::kNoFailure) return;
  double real = 0.0;
  double converted_real = 0.0;
  const int real_failure = zx::ElementInput(records, first).read(real);
  if (real_failure == zx::kNoFailure) {
    if (zx::convert_real(text, converted_real) != zx::kNoFailure) std::abort();
    if (std::memcmp(&real, &converted_real, sizeof real) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the element type and how many elements the operation reads.
  const bool real = (data[0] & 1) != 0;
  const std::size_t count = 1 + (data[0] >> 1);
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (real) {
    read_operation<double>(input, count);
  } else {
    read_operation<std::int32_t>(input, count);
  }
  compare_single_value(input);
  double real_value;
  std::int32_t integer_value;
  if (!is_conversion_outcome(zx::convert_real(input, real_value))) std::abort();
  if (!is_conversion_outcome(zx::convert_integer(input, integer_value))) std::abort();
  return 0;
}
