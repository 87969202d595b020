#include "failure_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "call_listing.h"
#include "notice.h"
#include "retry_after_signal.h"

namespace zx {
namespace {

// Length of the well-formed multi-byte UTF-8 sequence that opens `text`, or 0 when its
// first byte begins none: overlong forms, surrogates (U+D800-DFFF), code points above
// U+10FFFF and cut-off sequences are not well formed.
std::size_t utf8_sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  unsigned char second_low = 0x80, second_high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) second_low = 0xa0;   // below: overlong
    if (lead == 0xed) second_high = 0x9f;  // above: surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) second_low = 0x90;   // below: overlong
    if (lead == 0xf4) second_high = 0x8f;  // above: beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < (i == 1 ? second_low : 0x80) || byte > (i == 1 ? second_high : 0xbf)) return 0;
  }
  return length;
}

// Writes what fits of a text into a caller's buffer, zero-terminated, and counts the
// whole length so that the caller can measure first and allocate after.
class BoundedText {
 public:
  BoundedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0) buffer_[0] = '\0';
  }

  void put(std::string_view text) {
    if (capacity_ > 0 && needed_ < capacity_ - 1) {
      const std::size_t count = std::min(text.size(), capacity_ - 1 - needed_);
      std::memcpy(buffer_ + needed_, text.data(), count);
      buffer_[needed_ + count] = '\0';
    }
    needed_ += text.size();
  }

  void put_decimal(int value) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", value);
    put({digits, static_cast<std::size_t>(std::max(length, 0))});
  }

  // A file name as the user may see it. A control character in it could forge lines of
  // the report or send a control sequence to a terminal, and some terminals act on the
  // C1 controls (U+0080-U+009F) too, in UTF-8 or as a single byte. So the C0 controls,
  // DEL, the C1 controls and every byte that is not part of a well-formed UTF-8
  // sequence are shown as visible escapes; every other character, accented letters and
  // other scripts included, is shown as it is. The shown name is so valid UTF-8, and
  // the desktop notice shows it byte for byte as standard error does.
  void put_visible(std::string_view name) {
    std::size_t shown_as_is = 0;  // bytes at the start of `name` that need no escape
    while (shown_as_is < name.size()) {
      const std::string_view rest = name.substr(shown_as_is);
      const auto lead = static_cast<unsigned char>(rest[0]);
      if (lead >= 0x20 && lead < 0x7f) {
        ++shown_as_is;
        continue;
      }
      const std::size_t length = utf8_sequence_length(rest);
      const bool c1_control = length == 2 && lead == 0xc2 && static_cast<unsigned char>(rest[1]) < 0xa0;
      if (length > 0 && !c1_control) {
        shown_as_is += length;
        continue;
      }
      put(name.substr(0, shown_as_is));
      if (c1_control) {
        put_hex_escape("\\u00", static_cast<unsigned char>(rest[1]));
      } else {
        put_byte_escape(lead);
      }
      name.remove_prefix(shown_as_is + (c1_control ? 2 : 1));
      shown_as_is = 0;
    }
    put(name);
  }

  std::size_t needed() const { return needed_; }

 private:
  // A control byte or a byte outside any UTF-8 sequence: \t, \n and \r by name, others
  // as \x and two hexadecimal digits.
  void put_byte_escape(unsigned char byte) {
    switch (byte) {
      case '\t': put("\\t"); return;
      case '\n': put("\\n"); return;
      case '\r': put("\\r"); return;
      default: put_hex_escape("\\x", byte); return;
    }
  }

  void put_hex_escape(std::string_view introducer, unsigned char value) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char digits[2] = {kHex[value >> 4], kHex[value & 15]};
    put(introducer);
    put({digits, 2});
  }

  char* buffer_;
  std::size_t capacity_;
  std::size_t needed_ = 0;
};

CleanupSteps cleanup_steps;
TextBufferAllocator text_buffer_allocator = nullptr;

void* allocate_text_buffer(std::size_t size) {
  return text_buffer_allocator != nullptr ? text_buffer_allocator(size) : std::malloc(size);
}

void write_to_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Composes the failure text (first line, then the call listing) and shows it in the
// failure notice, or on standard error where no notice can be shown. `entry_frame`
// is the report's own frame, the innermost one that the listing shows.
void show_failure(Failure failure_number, int unit, std::string_view file_name, const void* entry_frame) {
  const std::size_t first_line_length = compose_first_line(nullptr, 0, failure_number, unit, file_name);
  std::size_t capacity = kFailureTextCapacity;
  bool with_listing = true;
  char* text = static_cast<char*>(allocate_text_buffer(capacity));
  if (text == nullptr) {
    capacity = first_line_length + 1;
    with_listing = false;
    text = static_cast<char*>(allocate_text_buffer(capacity));
  }
  if (text == nullptr) {
    std::fprintf(stderr, "%.*s: no memory for the message of failure %d\n", static_cast<int>(kReportPrefix.size()),
                 kReportPrefix.data(), failure_number);
    std::fflush(stderr);
    return;
  }
  std::size_t length = std::min(compose_first_line(text, capacity, failure_number, unit, file_name), capacity - 1);
  if (with_listing) length = append_call_listing(text, capacity, length, entry_frame);
  if (!notice::show_stop_dialog(kFailureCaption, {text, length})) write_to_stderr({text, length});
  std::free(text);
}

bool debugger_attached() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char status[4096];
  std::size_t length = 0;
  ssize_t count;
  while (length < sizeof status - 1 &&
         (count = retry_after_signal(ssize_t{-1}, ::read, fd, status + length, sizeof status - 1 - length)) > 0)
    length += static_cast<std::size_t>(count);
  ::close(fd);
  status[length] = '\0';
  const char* field = std::strstr(status, "\nTracerPid:");
  return field != nullptr && std::strtol(field + 11, nullptr, 10) != 0;
}

}  // namespace

std::size_t compose_first_line(char* buffer, std::size_t capacity, Failure failure, int unit,
                               std::string_view file_name) {
  const FailureMessage& message = failure_message(failure);
  BoundedText line(buffer, capacity);
  line.put(kReportPrefix);
  line.put(": ");
  line.put(kSeverityWord);
  line.put(" (");
  line.put_decimal(failure);
  line.put("): ");
  line.put(message.text);
  if (message.names_unit_and_file) {
    line.put(", unit ");
    line.put_decimal(unit);
    line.put(", file ");
    line.put_visible(file_name);
  }
  line.put("\n");
  return line.needed();
}

std::size_t compose_system_error_line(char* buffer, std::size_t capacity, int error_code) {
  BoundedText line(buffer, capacity);
  line.put(kReportPrefix);
  line.put(": ");
  // The GNU form returns the C library's text for the code: a fixed one, or "Unknown
  // error N" written into `description` for a code it has no text of its own for.
  char description[256];
  line.put(strerror_r(error_code, description, sizeof description));
  line.put("\n");
  return line.needed();
}

void hand_cleanup_steps(const CleanupSteps& steps) { cleanup_steps = steps; }

void set_text_buffer_allocator(TextBufferAllocator allocate) { text_buffer_allocator = allocate; }

// Not inlined: its frame is the innermost one of the call listing.
[[gnu::noinline]] void report_failure(Failure failure_number, const FailureSite& site) {
  // A clean-up step that reports a failure itself must not run the steps again.
  static bool reporting = false;
  const bool nested = reporting;
  reporting = true;

  // Standard error may be a pipe whose reader has gone. A write there must fail
  // quietly: SIGPIPE would end the process without its clean-up and with a signal in
  // place of the failure number.
  std::signal(SIGPIPE, SIG_IGN);

  // Terminal notices went to standard output; keep them ahead of what follows.
  std::fflush(stdout);

  // The name is kept here: the discard step releases the connection's copy.
  char name[kMaxReportedNameLength];
  const std::size_t name_length = std::min(site.file_name.size(), sizeof name);
  if (name_length > 0) std::memcpy(name, site.file_name.data(), name_length);
  const std::string_view file_name(name, name_length);

  if (site.stored_error != nullptr && *site.stored_error != 0) {
    char line[1024];
    const std::size_t length = compose_system_error_line(line, sizeof line, *site.stored_error);
    write_to_stderr({line, std::min(length, sizeof line - 1)});
    *site.stored_error = 0;
  }

  if (site.failed_open && !nested && cleanup_steps.discard_failed_open != nullptr)
    cleanup_steps.discard_failed_open();

  const void* entry_frame = __builtin_frame_address(0);
  show_failure(failure_number, site.unit, file_name, entry_frame);

  if (!nested && cleanup_steps.close_all != nullptr) {
    const Failure close_failure = cleanup_steps.close_all();
    if (close_failure != kNoFailure) {
      failure_number = close_failure;
      show_failure(failure_number, site.unit, file_name, entry_frame);
    }
  }

  if (debugger_attached()) {
    // Ignored, the trap still stops the process for a debugger, which reports it; a
    // tracer that merely passes it on (strace) does not end the process with it.
    std::signal(SIGTRAP, SIG_IGN);
    std::raise(SIGTRAP);
  }

  // Nothing may write after the report: no exit handlers, no destructors of statics,
  // and no leak report of a sanitizer run that would change the exit code.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(failure_number);
}

}  // namespace zx
