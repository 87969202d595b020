// Runs one stage of the file unit in the current folder, so that tests can run it as
// another user:
//   file_unit_probe read    reads PardisoData.TXT and prints a summary of the values
//   file_unit_probe write   writes PardisoResults.TXT with a fixed banner and numbers
#include <cstdio>
#include <cstring>
#include <string>

#include "file_unit_fixtures.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
    zx_test::Arrays arrays;
    zx::read_data_file(zx::kDataFileName, arrays.view());
    std::printf("%s\n", zx_test::holds_generated_values(arrays) ? "values read" : "values wrong");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "write") == 0) {
    std::string banner(256, ' ');
    banner.replace(0, 11, "probe stage");
    zx::write_result_file(zx::kResultFileName, banner, -3, 23, 30);
    return 0;
  }
  std::fprintf(stderr, "usage: file_unit_probe read|write\n");
  return 2;
}
