// Runs one stage of the file unit in the current folder, so that tests can run it as
// another user:
//   file_unit_probe read    reads PardisoData.TXT and prints a summary of the values
//   file_unit_probe write   writes PardisoResults.TXT with a fixed banner and numbers
#include <cstdio>
#include <cstring>
#include <string>

#include "file_unit.h"
#include "file_unit_fixtures.h"

int main(int argc, char** argv) {
  using namespace zx;
  if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
    testing::Arrays arrays;
    file_unit::run_reading_stage(testing::kDataFileName, arrays.view());
    std::printf("%s\n", testing::holds_generated_values(arrays) ? "values read" : "values wrong");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "write") == 0) {
    std::string banner(256, ' ');
    banner.replace(0, 11, "probe stage");
    file_unit::open(testing::kResultFileName);
    file_unit::write(banner);
    file_unit::write("Error = ", -3);
    file_unit::write("iparm(23) = ", 23);
    file_unit::write("iparm(30) = ", 30);
    file_unit::close();
    return 0;
  }
  std::fprintf(stderr, "usage: file_unit_probe read|write\n");
  return 2;
}
