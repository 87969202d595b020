// Element input against std::from_chars on the same texts, and the cost of one long
// value as its length grows.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "failures.h"
#include "record_source.h"
#include "value_syntax.h"

namespace {

// Measures how fast zx::ElementInput reads reals and 32-bit integers from one record of 100000
// blank-separated values, against std::from_chars over the same text, and how the time for one
// long value grows with its digit count. Each timed pass builds a fresh ElementInput over the
// record, and the records come from fixed seeds, so every run reads the same text.
constexpr int kValuesPerRecord = 100000;

// One record, handed out once per read operation.
class OneRecord final : public zx::RecordSource {
 public:
  // Any request for a further record meets end of file, so each read stays within the record
  // handed to ElementInput.
  zx::Failure next_record(std::string_view&) override { return zx::kEndOfFile; }
};

// Values such as 1.2345678901234567E-03: 17 significant digits over the whole range.
std::string real_record() {
  std::mt19937_64 random(17);
  // Seventeen-digit integers: the first digit goes before the point and the other sixteen after
  // it, e.g. 12345678901234567 becomes "1.2345678901234567E-03".
  std::uniform_int_distribution<std::uint64_t> mantissa(10000000000000000, 99999999999999999);
  std::uniform_int_distribution<int> exponent(-300, 300);
  std::string record;
  char text[40];
  for (int i = 0; i < kValuesPerRecord; ++i) {
    const std::string digits = std::to_string(mantissa(random));
    // %+03d gives a sign and at least two digits: 5 becomes "E+05" and -300 becomes "E-300"; the
    // trailing blank separates the values.
    std::snprintf(text, sizeof text, "%c.%sE%+03d ", digits[0], digits.c_str() + 1, exponent(random));
    record += text;
  }
  return record;
}

std::string integer_record() {
  std::mt19937_64 random(32);
  // The whole int32 range, so signs and lengths of up to eleven characters occur.
  std::uniform_int_distribution<std::int32_t> value(INT32_MIN, INT32_MAX);
  std::string record;
  for (int i = 0; i < kValuesPerRecord; ++i) record += std::to_string(value(random)) + " ";
  return record;
}

template <class Element>
void read_record(benchmark::State& state, const std::string& record) {
  OneRecord source;
  Element sum{};
  for (auto _ : state) {
    zx::ElementInput input(source, record);
    for (int i = 0; i < kValuesPerRecord; ++i) {
      Element element{};
      if (input.read(element) != zx::kNoFailure) state.SkipWithError("read failed");
      // Summing keeps every result in use, so DoNotOptimize can keep the reads from being removed.
      sum += element;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValuesPerRecord);
}

// The floor: std::from_chars on the same texts, with the blanks between them skipped.
template <class Element>
void from_chars_record(benchmark::State& state, const std::string& record) {
  Element sum{};
  for (auto _ : state) {
    const char* p = record.data();
    const char* const end = p + record.size();
    while (p != end) {
      Element element{};
      // Parsing resumes where the last value stopped, and then the blanks are skipped, so the
      // trailing blank is consumed before the loop ends.
      p = std::from_chars(p, end, element).ptr;
      sum += element;
      while (p != end && *p == ' ') ++p;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValuesPerRecord);
}

void BM_ReadReals(benchmark::State& state) { read_record<double>(state, real_record()); }
void BM_FromCharsReals(benchmark::State& state) { from_chars_record<double>(state, real_record()); }
void BM_ReadIntegers(benchmark::State& state) {
  read_record<std::int32_t>(state, integer_record());
}
void BM_FromCharsIntegers(benchmark::State& state) {
  from_chars_record<std::int32_t>(state, integer_record());
}

// One value of n digits, past the 38th all counted only as a nonzero flag.
void BM_ReadLongValue(benchmark::State& state) {
  // For example, n = 1000 gives "0." followed by 1000 sevens; the bytes counted are only those n
  // digits.
  const std::string record = "0." + std::string(static_cast<std::size_t>(state.range(0)), '7');
  OneRecord source;
  for (auto _ : state) {
    zx::ElementInput input(source, record);
    double element = 0.0;
    if (input.read(element) != zx::kNoFailure) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(element);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ReadReals);
BENCHMARK(BM_FromCharsReals);
BENCHMARK(BM_ReadIntegers);
BENCHMARK(BM_FromCharsIntegers);
// Runs n = 1000, 10000, 100000 and 1000000, then fits the times against n as linear.
BENCHMARK(BM_ReadLongValue)->RangeMultiplier(10)->Range(1000, 1'000'000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
