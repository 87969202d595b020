// Preloaded into a whole run of the program (LD_PRELOAD) to make one of its
// allocations fail on purpose. Counting starts when main starts; what the C
// run-time and the loader allocate before that is left alone.
//
// Settings for a whole run, read once when main starts (a test program that
// counts in-process uses zx_oom_start and zx_oom_stop below instead):
//   ZX_OOM_REPORT      file the shim maps and keeps its counts in, so that they can be
//                      read however the process ends (exit, _Exit, a signal)
//   ZX_OOM_FAIL_AT     N: the N-th counted allocation fails (0 or unset: none fails)
//   ZX_OOM_PERSISTENT  1: every allocation from the N-th on fails, not only the N-th
//   ZX_OOM_BACKTRACE   1: the first failed allocation appends the call stack, as
//                      backtrace_symbols_fd writes it, to the report file
//
// Every allocation entry the program reaches is wrapped: malloc, calloc, realloc,
// the aligned forms, and, for builds whose run-time defines operator new without
// going through malloc (the sanitizers' run-time), operator new too. Each wrapper
// forwards to the next definition (dlsym RTLD_NEXT), which under a sanitizer is
// the sanitizer's allocator.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// Shared with the test driver through the report file.
struct OomReport {
  uint64_t allocations;   // counted allocation calls
  uint64_t failed;        // allocations made to fail
  uint64_t first_failed;  // number of the first failed allocation, 0 for none
};

typedef void* (*MallocFn)(size_t);
typedef void* (*CallocFn)(size_t, size_t);
typedef void* (*ReallocFn)(void*, size_t);
typedef void (*FreeFn)(void*);
typedef int (*PosixMemalignFn)(void**, size_t, size_t);
typedef void* (*AlignedFn)(size_t, size_t);
typedef void* (*NewFn)(size_t);
typedef void* (*NewNothrowFn)(size_t, const void*);
typedef void* (*NewAlignedFn)(size_t, size_t);
typedef void* (*NewAlignedNothrowFn)(size_t, size_t, const void*);
typedef void (*ThrowFn)(void);
typedef int (*MainFn)(int, char**, char**);
typedef int (*StartMainFn)(MainFn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

static MallocFn next_malloc;
static CallocFn next_calloc;
static ReallocFn next_realloc;
static FreeFn next_free;

// dlsym may allocate while the next allocator is being looked up (and it may
// be the very call that needs it). Such requests are served from this arena and
// never handed to the next free.
static _Alignas(16) char bootstrap_arena[16384];
static size_t bootstrap_used;
static __thread int resolving __attribute__((tls_model("initial-exec")));
// Set while the shim itself allocates through the next allocator: not counted.
static __thread int uncounted __attribute__((tls_model("initial-exec")));

static struct OomReport* counting;  // where allocations are counted; null: none counted
static uint64_t fail_at;
static int persistent;
static int with_backtrace;
static const char* report_path;

static int in_bootstrap_arena(const void* p) {
  return (const char*)p >= bootstrap_arena && (const char*)p < bootstrap_arena + sizeof bootstrap_arena;
}

static void* bootstrap_allocate(size_t size) {
  const size_t rounded = (size + 15) & ~(size_t)15;
  if (rounded > sizeof bootstrap_arena - bootstrap_used) return NULL;
  void* p = bootstrap_arena + bootstrap_used;
  bootstrap_used += rounded;
  return p;  // static storage: already zero, as calloc needs
}

// Looks a symbol up with the shim's own allocations left uncounted.
static void* lookup(void* scope, const char* name) {
  ++resolving;
  void* symbol = dlsym(scope, name);
  --resolving;
  return symbol;
}

static void* next_symbol(const char* name) { return lookup(RTLD_NEXT, name); }

static void resolve_allocator(void) {
  if (next_malloc != NULL) return;
  next_free = (FreeFn)next_symbol("free");
  next_calloc = (CallocFn)next_symbol("calloc");
  next_realloc = (ReallocFn)next_symbol("realloc");
  next_malloc = (MallocFn)next_symbol("malloc");
}

static void append_backtrace(void) {
  void* frames[64];
  resolve_allocator();
  ++uncounted;  // the first backtrace loads the unwinder, which allocates
  const int count = backtrace(frames, 64);
  const int fd = open(report_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
  }
  --uncounted;
}

// Counts one allocation and tells whether it is to fail.
static int fails_now(void) {
  struct OomReport* const counts = __atomic_load_n(&counting, __ATOMIC_ACQUIRE);
  if (counts == NULL || uncounted) return 0;
  const uint64_t number = __atomic_add_fetch(&counts->allocations, 1, __ATOMIC_RELAXED);
  if (fail_at == 0 || number < fail_at || (number > fail_at && !persistent)) return 0;
  uint64_t none = 0;
  const int first =
      __atomic_compare_exchange_n(&counts->first_failed, &none, number, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  __atomic_add_fetch(&counts->failed, 1, __ATOMIC_RELAXED);
  if (first && with_backtrace) append_backtrace();
  return 1;
}

void* malloc(size_t size) {
  if (resolving) return bootstrap_allocate(size);
  resolve_allocator();
  if (fails_now()) {
    errno = ENOMEM;
    return NULL;
  }
  return next_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (resolving) return size == 0 || count <= SIZE_MAX / size ? bootstrap_allocate(count * size) : NULL;
  resolve_allocator();
  if (fails_now()) {
    errno = ENOMEM;
    return NULL;
  }
  return next_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  if (in_bootstrap_arena(old)) {
    // Moved out of the arena into the next allocator's memory; the arena keeps its
    // copy. The old size is unknown: copy what the arena holds after it, at most
    // `size` bytes.
    const size_t available = (size_t)(bootstrap_arena + sizeof bootstrap_arena - (char*)old);
    void* moved = malloc(size);
    if (moved != NULL) memcpy(moved, old, size < available ? size : available);
    return moved;
  }
  if (resolving) return old == NULL ? bootstrap_allocate(size) : NULL;
  resolve_allocator();
  if (fails_now()) {
    errno = ENOMEM;
    return NULL;
  }
  return next_realloc(old, size);
}

void free(void* p) {
  if (p == NULL || in_bootstrap_arena(p)) return;
  resolve_allocator();
  next_free(p);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  static PosixMemalignFn next;
  if (next == NULL) next = (PosixMemalignFn)next_symbol("posix_memalign");
  if (fails_now()) return ENOMEM;
  return next(out, alignment, size);
}

#define ZX_ALIGNED_ENTRY(name)                              \
  void* name(size_t alignment, size_t size) {               \
    static AlignedFn next;                                  \
    if (next == NULL) next = (AlignedFn)next_symbol(#name); \
    if (fails_now()) {                                      \
      errno = ENOMEM;                                       \
      return NULL;                                          \
    }                                                       \
    return next(alignment, size);                           \
  }
ZX_ALIGNED_ENTRY(aligned_alloc)
ZX_ALIGNED_ENTRY(memalign)
#undef ZX_ALIGNED_ENTRY

// operator new, for run-times whose operator new does not call malloc. A failed
// throwing form throws std::bad_alloc through the C++ run-time's own thrower.
static void throw_bad_alloc(void) {
  const ThrowFn thrower = (ThrowFn)lookup(RTLD_DEFAULT, "_ZSt17__throw_bad_allocv");
  if (thrower != NULL) thrower();
  abort();  // no C++ run-time: no C++ caller either
}

#define ZX_NEW_ENTRY(mangled)                              \
  void* mangled(size_t size) {                             \
    static NewFn next;                                     \
    if (next == NULL) next = (NewFn)next_symbol(#mangled); \
    if (fails_now()) throw_bad_alloc();                    \
    return next(size);                                     \
  }
#define ZX_NEW_NOTHROW_ENTRY(mangled)                             \
  void* mangled(size_t size, const void* tag) {                   \
    static NewNothrowFn next;                                     \
    if (next == NULL) next = (NewNothrowFn)next_symbol(#mangled); \
    if (fails_now()) return NULL;                                 \
    return next(size, tag);                                       \
  }
#define ZX_NEW_ALIGNED_ENTRY(mangled)                             \
  void* mangled(size_t size, size_t alignment) {                  \
    static NewAlignedFn next;                                     \
    if (next == NULL) next = (NewAlignedFn)next_symbol(#mangled); \
    if (fails_now()) throw_bad_alloc();                           \
    return next(size, alignment);                                 \
  }
#define ZX_NEW_ALIGNED_NOTHROW_ENTRY(mangled)                            \
  void* mangled(size_t size, size_t alignment, const void* tag) {        \
    static NewAlignedNothrowFn next;                                     \
    if (next == NULL) next = (NewAlignedNothrowFn)next_symbol(#mangled); \
    if (fails_now()) return NULL;                                        \
    return next(size, alignment, tag);                                   \
  }
ZX_NEW_ENTRY(_Znwm)
ZX_NEW_ENTRY(_Znam)
ZX_NEW_NOTHROW_ENTRY(_ZnwmRKSt9nothrow_t)
ZX_NEW_NOTHROW_ENTRY(_ZnamRKSt9nothrow_t)
ZX_NEW_ALIGNED_ENTRY(_ZnwmSt11align_val_t)
ZX_NEW_ALIGNED_ENTRY(_ZnamSt11align_val_t)
ZX_NEW_ALIGNED_NOTHROW_ENTRY(_ZnwmSt11align_val_tRKSt9nothrow_t)
ZX_NEW_ALIGNED_NOTHROW_ENTRY(_ZnamSt11align_val_tRKSt9nothrow_t)
#undef ZX_NEW_ENTRY
#undef ZX_NEW_NOTHROW_ENTRY
#undef ZX_NEW_ALIGNED_ENTRY
#undef ZX_NEW_ALIGNED_NOTHROW_ENTRY

// ---------------------------------------------------------------------------
// In-process control, for a test program that has the shim preloaded and wants
// to count only the allocations of the calls it makes.

static struct OomReport in_process_report;

// Counts the allocations from here on and fails the fail_at-th (0: none), once or,
// when `from_then_on`, every one after it too.
void zx_oom_start(uint64_t fail_at_number, int from_then_on) {
  memset(&in_process_report, 0, sizeof in_process_report);
  fail_at = fail_at_number;
  persistent = from_then_on;
  __atomic_store_n(&counting, &in_process_report, __ATOMIC_RELEASE);
}

// Stops counting and failing; gives the allocations counted since zx_oom_start and
// how many of them failed.
void zx_oom_stop(uint64_t* allocations, uint64_t* failed) {
  __atomic_store_n(&counting, NULL, __ATOMIC_RELEASE);
  *allocations = in_process_report.allocations;
  *failed = in_process_report.failed;
}

// ---------------------------------------------------------------------------
// Arming when main starts

static MainFn program_main;

static uint64_t setting(const char* name) {
  const char* text = getenv(name);
  return text != NULL ? strtoull(text, NULL, 10) : 0;
}

static void arm(void) {
  report_path = getenv("ZX_OOM_REPORT");
  if (report_path == NULL) return;
  const int fd = open(report_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  void* shared = MAP_FAILED;
  if (ftruncate(fd, sizeof(struct OomReport)) == 0)
    shared = mmap(NULL, sizeof(struct OomReport), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (shared == MAP_FAILED) return;
  fail_at = setting("ZX_OOM_FAIL_AT");
  persistent = setting("ZX_OOM_PERSISTENT") != 0;
  with_backtrace = setting("ZX_OOM_BACKTRACE") != 0;
  __atomic_store_n(&counting, (struct OomReport*)shared, __ATOMIC_RELEASE);
}

static int armed_main(int argc, char** argv, char** envp) {
  arm();
  return program_main(argc, argv, envp);
}

int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
  const StartMainFn next = (StartMainFn)next_symbol("__libc_start_main");
  program_main = main;
  return next(armed_main, argc, argv, init, fini, rtld_fini, stack_end);
}
