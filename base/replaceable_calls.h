#pragma once

namespace zx {

// A table of calls into a layer below (the operating system, the solver library) that
// tests can replace for a while, to make a call fail on demand or to see what was
// handed to it. Program code reads `active()`; only tests install a replacement.
template <class Calls>
class ReplaceableCalls {
 public:
  explicit constexpr ReplaceableCalls(const Calls& defaults) : defaults_(defaults), active_(&defaults) {}
  ReplaceableCalls(const ReplaceableCalls&) = delete;
  ReplaceableCalls& operator=(const ReplaceableCalls&) = delete;

  const Calls& defaults() const { return defaults_; }
  const Calls& active() const { return *active_; }

  // Puts `replacement` in use for the life of this object. The replacement usually
  // starts as a copy of `defaults()` with a few entries changed.
  class Scoped {
   public:
    Scoped(ReplaceableCalls& table, const Calls& replacement) : table_(table), previous_(table.active_) {
      table_.active_ = &replacement;
    }
    ~Scoped() { table_.active_ = previous_; }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    ReplaceableCalls& table_;
    const Calls* previous_;
  };

 private:
  const Calls& defaults_;
  const Calls* active_;
};

// Puts a replacement in use in the table that `table()` gives, for the life of this
// object: each table names its own scoped type so.
template <class Calls, ReplaceableCalls<Calls>& (*table)()>
class ScopedReplacement : public ReplaceableCalls<Calls>::Scoped {
 public:
  explicit ScopedReplacement(const Calls& replacement) : ReplaceableCalls<Calls>::Scoped(table(), replacement) {}
};

}  // namespace zx
