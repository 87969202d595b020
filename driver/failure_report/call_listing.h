#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The call listing that follows the first line of a failure text: a heading, then one
// line per active call, innermost first, with the module's file name and the
// instruction address. Routine, line and source read "Unknown": the modules carry no
// such information that the listing could use.
namespace zx {

inline constexpr std::string_view kListingHeading =
    "Image              PC                Routine            Line        Source             ";
inline constexpr std::string_view kListingOverflowText =
    "Stack trace buffer overflow; further frames not shown.";
inline constexpr std::string_view kListingAbortedText = "Stack trace terminated abnormally.";

// One active call: the file name of the module holding its instruction address (empty
// when no module is known) and that address.
struct CallFrame {
  std::string_view module;
  std::uintptr_t pc = 0;
};

// The listing's share of a text buffer. It writes after what the buffer already holds,
// keeps the text zero-terminated, and always keeps room for the overflow note, so that
// the buffer is never overrun.
class ListingText {
 public:
  // `capacity` counts the terminating zero; `length` is what the buffer already holds.
  ListingText(char* buffer, std::size_t capacity, std::size_t length);

  // Each returns false once the buffer is full: the part of the line that fitted has
  // been written, followed by the overflow note, and nothing more is added.
  bool add_heading();
  bool add_frame(const CallFrame& frame);
  // The walk could not be started: a line feed, the abort note and a line feed.
  void end_aborted();

  std::size_t length() const { return length_; }
  bool overflowed() const { return overflowed_; }

 private:
  bool add_line(std::string_view line);
  void add_raw(std::string_view text);

  char* buffer_;
  std::size_t capacity_;
  std::size_t length_;
  bool overflowed_ = false;
};

// File name and extension of a module path: what follows its last slash.
std::string_view module_base_name(std::string_view path);

// Appends the listing of the calls active in the frame whose frame address is
// `entry_frame` (the caller's `__builtin_frame_address(0)`) and in all its callers,
// out to the start of the thread. The frames of the listing itself, and of anything
// the caller called to reach it, are left out. Returns the new length of the text.
std::size_t append_call_listing(char* buffer, std::size_t capacity, std::size_t length,
                                const void* entry_frame);

}  // namespace zx
