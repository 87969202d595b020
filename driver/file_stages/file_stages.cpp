/*
 * Runs the test routine's two stages on file unit 98, each as open, then reads or writes, then
 * close; every failure ends the process through the failure report, so nothing is returned or
 * checked.
 */
#include "file_stages.h"

#include "file_unit.h"

namespace zx {

void read_data_file(std::string_view name, const TestSystemArrays& system) {
  file_unit::open(name);
  // Each read without items skips the one record before the next block.
  file_unit::read();
  file_unit::read(system.a);
  file_unit::read();
  file_unit::read(system.ia);
  file_unit::read();
  file_unit::read(system.ja);
  file_unit::read();
  file_unit::read(system.b);
  file_unit::close();
}

void write_result_file(std::string_view name, std::string_view banner_text, std::int32_t error,
                       std::int32_t negative_eigenvalues, std::int32_t failed_pivot) {
  file_unit::open(name);
  file_unit::write(banner_text);
  file_unit::write("Error = ", error);
  file_unit::write("iparm(23) = ", negative_eigenvalues);
  file_unit::write("iparm(30) = ", failed_pivot);
  file_unit::close();
}

}  // namespace zx
