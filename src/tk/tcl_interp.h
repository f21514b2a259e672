// A small wrapper of the Tcl/Tk C API: one interpreter with Tk, commands run
// as object vectors (never as script text built from data), C++ callbacks as
// Tcl commands, and tasks posted from other threads into the event loop.
#pragma once

#include <tcl.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sheafly::tcl {

/// A Tcl command failed; what() holds the interpreter's result.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Runs `fn`, for a C callback that has no caller to hand a failure to (an
/// idle handler, a timer, a posted task): nothing may unwind through Tcl's C
/// frames, so a failure is caught and written to standard error, naming
/// `what` was being done, and the event loop goes on.
void run_callback(const char* what, const std::function<void()>& fn) noexcept;

/// UTF-8 text to a new Tcl object. Goes through Tcl's utf-8 encoding so that
/// characters outside the BMP become the form Tcl 8.6 holds internally.
Tcl_Obj* new_text(std::string_view utf8);

/// A Tcl object's text as real UTF-8 (Tcl_GetString is not, for emoji).
std::string text_of(Tcl_Obj* obj);

/// One owned reference to a Tcl object. UI thread only.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* obj) : obj_(obj) {
    if (obj_) Tcl_IncrRefCount(obj_);
  }
  Obj(const char* utf8) : Obj(new_text(utf8)) {}
  Obj(const std::string& utf8) : Obj(new_text(utf8)) {}
  Obj(std::string_view utf8) : Obj(new_text(utf8)) {}
  Obj(int value) : Obj(Tcl_NewIntObj(value)) {}
  Obj(double value) : Obj(Tcl_NewDoubleObj(value)) {}
  Obj(const Obj& other) : Obj(other.obj_) {}
  Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  Obj& operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
  }

  Tcl_Obj* get() const { return obj_; }
  std::string str() const { return obj_ ? text_of(obj_) : std::string(); }

 private:
  Tcl_Obj* obj_ = nullptr;
};

/// A Tcl list built from UTF-8 texts.
Obj list_of(const std::vector<std::string>& items);

/// The elements of a Tcl list as UTF-8 texts (throws TclError if not a list).
std::vector<std::string> list_items(Tcl_Interp* interp, Tcl_Obj* list);

/// Hands tasks from any thread to the thread that made it, through Tcl's event
/// queue: in order, none dropped or merged. After close() nothing more is queued.
class Poster {
 public:
  Poster();
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;

  /// Any thread. Returns false once closed.
  bool post(std::function<void()> task);
  /// Any thread. Later posts are refused.
  void close();
  /// UI thread: drops tasks queued but not yet run.
  void discard_queued();

 private:
  Tcl_ThreadId owner_;
  std::mutex mutex_;
  bool closed_ = false;
};

/// A Tcl command that goes when its handle goes (or with the interpreter, if
/// that goes first). An object whose commands call back into it holds them as
/// these, so that Tcl can never reach it once it is destroyed. UI thread only.
class CommandHandle {
 public:
  CommandHandle() = default;
  CommandHandle(Tcl_Interp* interp, Tcl_Command token, std::shared_ptr<bool> alive)
      : interp_(interp), token_(token), alive_(std::move(alive)) {}
  CommandHandle(CommandHandle&&) noexcept = default;
  CommandHandle& operator=(CommandHandle&& other) noexcept {
    CommandHandle(std::move(other)).swap(*this);
    return *this;
  }
  ~CommandHandle() {
    if (alive_ && *alive_) Tcl_DeleteCommandFromToken(interp_, token_);
  }

  /// Leaves the command to the interpreter, for one that calls back into
  /// nothing but the interpreter itself.
  void release() { alive_.reset(); }

 private:
  void swap(CommandHandle& other) noexcept {
    std::swap(interp_, other.interp_);
    std::swap(token_, other.token_);
    std::swap(alive_, other.alive_);
  }

  Tcl_Interp* interp_ = nullptr;
  Tcl_Command token_ = nullptr;
  std::shared_ptr<bool> alive_;  ///< cleared by Tcl when it deletes the command
};

/// The interpreter with Tk loaded, on the calling thread.
class Interp {
 public:
  using Command = std::function<Obj(const std::vector<Tcl_Obj*>& args)>;

  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }

  /// Runs one command given as words; returns its result. Throws TclError.
  Obj call(std::initializer_list<Obj> words);
  Obj call(const std::vector<Obj>& words);
  /// Same, returning the result as UTF-8 text.
  std::string eval(std::initializer_list<Obj> words) { return call(words).str(); }

  /// Runs a fixed script of ours (never one holding outside text).
  Obj script(const char* fixed_script);

  /// Makes `name` a Tcl command running `fn`, for as long as the returned
  /// handle lives. Exceptions become Tcl errors.
  [[nodiscard]] CommandHandle command(const std::string& name, Command fn);

  /// Runs `fn` on this thread after `ms` milliseconds of event loop.
  void after(int ms, std::function<void()> fn);

  /// Processes events until none is waiting (for tests and start-up).
  void drain();

 private:
  struct Timer;
  static void fire_timer(ClientData data);

  Tcl_Interp* interp_ = nullptr;
  std::vector<Timer*> timers_;
};

}  // namespace sheafly::tcl
