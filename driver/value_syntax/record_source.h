#pragma once

#include <string_view>

#include "failures.h"

namespace zx {

// Hands out the records of an input file one at a time, in file order. A record is
// one line without its line feed and without the carriage returns right before it.
class RecordSource {
 public:
  // Takes the next record into `record`. Returns kNoFailure, or the failure number of
  // taking it (24 at the end of the file, 39, 98). The view stays valid until the
  // next call.
  virtual Failure next_record(std::string_view& record) = 0;

 protected:
  ~RecordSource() = default;
};

}  // namespace zx
