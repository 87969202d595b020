#include "call_listing.h"

#include <dlfcn.h>
#include <unwind.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zx {
namespace {

static_assert(kListingHeading.size() == 87);

// Room that every buffer keeps for the overflow note: a line feed, the note, a line feed.
constexpr std::size_t kOverflowReserve = kListingOverflowText.size() + 2;

// Routine, line and source of every frame: the modules carry no such information.
constexpr const char* kUnknown = "Unknown";

}  // namespace

ListingText::ListingText(char* buffer, std::size_t capacity, std::size_t length)
    : buffer_(buffer), capacity_(capacity), length_(capacity == 0 ? 0 : std::min(length, capacity - 1)) {}

void ListingText::add_raw(std::string_view text) {
  if (capacity_ == 0) return;
  const std::size_t room = capacity_ - 1 - length_;
  const std::size_t count = std::min(text.size(), room);
  std::memcpy(buffer_ + length_, text.data(), count);
  length_ += count;
  buffer_[length_] = '\0';
}

bool ListingText::add_line(std::string_view line) {
  if (overflowed_) return false;
  const std::size_t limit = capacity_ > kOverflowReserve + 1 ? capacity_ - 1 - kOverflowReserve : 0;
  const std::size_t room = limit > length_ ? limit - length_ : 0;
  if (line.size() <= room) {
    add_raw(line);
    return true;
  }
  add_raw(line.substr(0, room));
  add_raw("\n");
  add_raw(kListingOverflowText);
  add_raw("\n");
  overflowed_ = true;
  return false;
}

bool ListingText::add_heading() {
  char line[kListingHeading.size() + 1];
  std::memcpy(line, kListingHeading.data(), kListingHeading.size());
  line[kListingHeading.size()] = '\n';
  return add_line({line, sizeof line});
}

bool ListingText::add_frame(const CallFrame& frame) {
  // Image 17, PC 16 hexadecimal digits, routine 17, line 10 (right-aligned), source;
  // two blanks between columns. Names longer than their column are cut.
  char line[128];
  const int module_length = static_cast<int>(std::min<std::size_t>(frame.module.size(), 17));
  const int written = std::snprintf(line, sizeof line, "%-17.*s  %016" PRIXPTR "  %-17.17s  %10.10s  %s\n",
                                    module_length, frame.module.data(), frame.pc, kUnknown, kUnknown, kUnknown);
  if (written < 0) return add_line("\n");
  return add_line({line, std::min(static_cast<std::size_t>(written), sizeof line - 1)});
}

void ListingText::end_aborted() {
  if (overflowed_) return;
  add_raw("\n");
  add_raw(kListingAbortedText);
  add_raw("\n");
}

std::string_view module_base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

struct Walk {
  ListingText* text;
  std::uintptr_t entry_frame;
  std::uintptr_t held_pc = 0;  // the latest frame at or below the entry frame's address
  bool saw_frame = false;
  bool wrote_heading = false;
};

std::string_view module_of(std::uintptr_t pc) {
  // A return address may lie just past the end of its module's code, so look up the
  // byte before it.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(pc - 1), &info) == 0 || info.dli_fname == nullptr) return {};
  // The program's own path comes back as it was typed at start-up.
  return module_base_name(info.dli_fname);
}

_Unwind_Reason_Code on_frame(_Unwind_Context* context, void* argument) {
  Walk& walk = *static_cast<Walk*>(argument);
  walk.saw_frame = true;
  const std::uintptr_t pc = _Unwind_GetIP(context);
  if (pc == 0) return _URC_END_OF_STACK;  // no return address: the outermost call
  // The unwinder pairs each frame's address with its stack pointer at the call it made.
  // That lies at or below the frame address for the entry frame and for the frames it
  // called (the stack grows down), and above it for every caller. So the entry frame is
  // the last one at or below: hold each such frame back until a caller shows up.
  if (static_cast<std::uintptr_t>(_Unwind_GetCFA(context)) <= walk.entry_frame) {
    walk.held_pc = pc;
    return _URC_NO_REASON;
  }
  if (!walk.wrote_heading) {
    walk.wrote_heading = true;
    if (!walk.text->add_heading()) return _URC_END_OF_STACK;
    if (walk.held_pc != 0 && !walk.text->add_frame({module_of(walk.held_pc), walk.held_pc}))
      return _URC_END_OF_STACK;
  }
  if (!walk.text->add_frame({module_of(pc), pc})) return _URC_END_OF_STACK;
  return _URC_NO_REASON;
}

}  // namespace

std::size_t append_call_listing(char* buffer, std::size_t capacity, std::size_t length,
                                const void* entry_frame) {
  // One listing at a time: the unwinder's caches and dladdr are shared by all threads.
  static std::mutex listing_lock;
  const std::lock_guard<std::mutex> hold(listing_lock);

  ListingText text(buffer, capacity, length);
  Walk walk{&text, reinterpret_cast<std::uintptr_t>(entry_frame)};
  _Unwind_Backtrace(on_frame, &walk);
  if (!walk.saw_frame) text.end_aborted();
  return text.length();
}

}  // namespace zx
