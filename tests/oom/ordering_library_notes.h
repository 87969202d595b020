#pragma once

// What the nested-dissection library (METIS, through its GKlib) writes to standard
// error when an allocation fails inside it, before it gives up and the solver
// reports -14: three lines, "   Current memory used: ...", "   Maximum memory
// used: ..." and "***Memory allocation failed for ...". Nothing can silence them.

#include <sstream>
#include <string>
#include <vector>

namespace zx_test {

// `err` without those notes.
inline std::string without_ordering_library_notes(const std::string& err) {
  static const char* const kNote[] = {
      "   Current memory used: ", "   Maximum memory used: ", "***Memory allocation failed for "};
  std::vector<std::string> lines;
  std::istringstream stream(err);
  for (std::string line; std::getline(stream, line);) lines.push_back(line + (stream.eof() ? "" : "\n"));
  std::string kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i + 2 < lines.size() && lines[i].rfind(kNote[0], 0) == 0 && lines[i + 1].rfind(kNote[1], 0) == 0 &&
        lines[i + 2].rfind(kNote[2], 0) == 0) {
      i += 2;
      continue;
    }
    kept += lines[i];
  }
  return kept;
}

}  // namespace zx_test
