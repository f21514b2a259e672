/*
 * Runs Tcl/Tk from C++ and keeps the two sides' lifetimes and errors apart. Calls go in as object
 * vectors and a Tcl error comes out as TclError; C++ callbacks enter through C functions that
 * catch exceptions before they reach Tcl. Commands, timers and posted tasks each hand Tcl a heap
 * block, with a set point where it is freed. Posting may happen on any thread, but the tasks run
 * in the event loop of the thread that made the Poster.
 */
#include "tk/tcl_interp.h"

#include <tk.h>

#include <algorithm>
#include <cstdio>

namespace sheafly::tcl {
namespace {

Tcl_Encoding utf8_encoding() {
  // Loaded once and kept: encodings are shared by every thread of the process.
  static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
  return enc;
}

// Tcl must be initialised before its encodings or objects are used. new_text() calls this too,
// since an Obj can be made before any Interp exists.
void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
}

struct PostedEvent {
  Tcl_Event header;  // must come first: Tcl frees the block with ckfree
  Poster* owner;
  std::function<void()>* task;
};

int run_posted(Tcl_Event* ev, int flags) {
  // Posted tasks count as zero-delay timers: a loop serving only window or
  // idle events leaves them queued.
  if (!(flags & TCL_TIMER_EVENTS)) return 0;
  auto* posted = reinterpret_cast<PostedEvent*>(ev);
  // Tcl frees only the event block, so the task is owned here and deleted after it runs. Returning
  // 1 tells Tcl the event is done; 0 would keep it queued.
  std::unique_ptr<std::function<void()>> task(posted->task);
  run_callback("a posted task", *task);
  return 1;
}

// Tcl offers each event in the queue, of whatever kind. The proc has to be checked before the
// cast, because other events have other layouts. Returning 1 removes the event, so its task is
// deleted first.
int delete_if_ours(Tcl_Event* ev, ClientData owner) {
  if (ev->proc != run_posted) return 0;
  auto* posted = reinterpret_cast<PostedEvent*>(ev);
  if (posted->owner != owner) return 0;
  delete posted->task;
  return 1;
}

struct CommandData {
  Interp::Command fn;
  std::shared_ptr<bool> alive;  // shared with the command's handle
};

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cmd = static_cast<CommandData*>(data);
  // Exceptions must never unwind through Tcl's C frames.
  try {
    // objv[0] is the command's own name. The rest are borrowed from Tcl for the length of the
    // call.
    std::vector<Tcl_Obj*> args(objv + 1, objv + objc);
    Obj result = cmd->fn(args);
    if (result.get()) Tcl_SetObjResult(interp, result.get());
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, new_text(e.what()));
  } catch (...) {
    Tcl_SetObjResult(interp, new_text("unknown C++ failure"));
  }
  return TCL_ERROR;
}

// Tcl calls this however the command goes: by its handle, by a new command of the same name or
// with the interpreter. Clearing the flag keeps a surviving handle from using a dead token.
void delete_command(ClientData data) {
  auto* cmd = static_cast<CommandData*>(data);
  *cmd->alive = false;
  delete cmd;
}

}  // namespace

void run_callback(const char* what, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
}

// The object returned has no references yet: wrap it in an Obj or give it to Tcl at once, or it
// leaks.
Tcl_Obj* new_text(std::string_view utf8) {
  init_library_once();
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

std::string text_of(Tcl_Obj* obj) {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj, &len);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), s, len, &ds);
  std::string out(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return out;
}

Obj list_of(const std::vector<std::string>& items) {
  Obj list(Tcl_NewListObj(0, nullptr));
  // The list takes the reference to each new element, so nothing is released here.
  for (const auto& item : items) Tcl_ListObjAppendElement(nullptr, list.get(), new_text(item));
  return list;
}

std::vector<std::string> list_items(Tcl_Interp* interp, Tcl_Obj* list) {
  int n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &n, &elems) != TCL_OK)
    throw TclError(interp ? Tcl_GetStringResult(interp) : "not a list");
  std::vector<std::string> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(text_of(elems[i]));
  return out;
}

Poster::Poster() : owner_(Tcl_GetCurrentThread()) {}

// The lock is held until the event is queued, so once close() returns no further task can slip in;
// discard_queued() after it then finds all that are left. The alert wakes the owner if it is
// asleep waiting for events.
bool Poster::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  auto* ev = reinterpret_cast<PostedEvent*>(Tcl_Alloc(sizeof(PostedEvent)));
  ev->header.proc = run_posted;
  ev->header.nextPtr = nullptr;
  ev->owner = this;
  ev->task = new std::function<void()>(std::move(task));
  Tcl_ThreadQueueEvent(owner_, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(owner_);
  return true;
}

void Poster::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

// Tcl_DeleteEvents looks only at the calling thread's queue, hence the need to be on the owner's
// thread.
void Poster::discard_queued() { Tcl_DeleteEvents(delete_if_ours, this); }

// Belongs to timers_ until it fires or the Interp is destroyed, whichever is first.
struct Interp::Timer {
  Interp* owner;
  Tcl_TimerToken token;
  std::function<void()> fn;
};

Interp::Interp() {
  init_library_once();
  interp_ = Tcl_CreateInterp();
  // Under a C locale Tcl would take file names as ISO-8859-1.
  Tcl_SetSystemEncoding(interp_, "utf-8");
  // Tk names the application, and with it the window's WM_CLASS instance,
  // after argv0; unset, every Tk program is "tk".
  Tcl_SetVar(interp_, "argv0", "sheafly", TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // Copied before the interpreter that holds it is deleted. The destructor does not run when the
    // constructor throws, so the interpreter must be deleted here.
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    throw TclError(msg);
  }
}

// Timers go first, as their handlers point back to this object. The main window is destroyed while
// the interpreter can still run commands.
Interp::~Interp() {
  for (Timer* t : timers_) {
    Tcl_DeleteTimerHandler(t->token);
    delete t;
  }
  if (Tk_MainWindow(interp_)) Tcl_EvalEx(interp_, "destroy .", -1, TCL_EVAL_GLOBAL);
  Tcl_DeleteInterp(interp_);
}

// Words reach the command as they are, without substitution: a "$" or "[" in a file name stays
// plain text. `words` holds the references that the bare pointers in objv rely on.
Obj Interp::call(const std::vector<Obj>& words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.get());
  if (Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK)
    throw TclError(text_of(Tcl_GetObjResult(interp_)));
  // Takes its own reference, so the value outlives the next command, which replaces the
  // interpreter's result.
  return Obj(Tcl_GetObjResult(interp_));
}

Obj Interp::call(std::initializer_list<Obj> words) { return call(std::vector<Obj>(words)); }

Obj Interp::script(const char* fixed_script) {
  if (Tcl_EvalEx(interp_, fixed_script, -1, TCL_EVAL_GLOBAL) != TCL_OK)
    throw TclError(text_of(Tcl_GetObjResult(interp_)));
  return Obj(Tcl_GetObjResult(interp_));
}

CommandHandle Interp::command(const std::string& name, Command fn) {
  // One flag shared by both sides: delete_command() clears it, and the handle reads it before
  // deleting.
  auto alive = std::make_shared<bool>(true);
  Tcl_Command token = Tcl_CreateObjCommand(interp_, name.c_str(), run_command,
                                           new CommandData{std::move(fn), alive}, delete_command);
  return CommandHandle(interp_, token, std::move(alive));
}

void Interp::fire_timer(ClientData data) {
  auto* t = static_cast<Timer*>(data);
  auto& list = t->owner->timers_;
  // Taken off the list before the callback runs, so the destructor cannot free it a second time
  // and `fn` may call after() again.
  list.erase(std::remove(list.begin(), list.end(), t), list.end());
  std::unique_ptr<Timer> owned(t);
  run_callback("a timer", owned->fn);
}

void Interp::after(int ms, std::function<void()> fn) {
  auto* t = new Timer{this, nullptr, std::move(fn)};
  // The handler needs the Timer's address and the Timer needs the token, so the token is filled in
  // second. Nothing fires before the event loop runs.
  t->token = Tcl_CreateTimerHandler(ms, fire_timer, t);
  timers_.push_back(t);
}

void Interp::drain() {
  // Does not return while callbacks keep making new events ready.
  while (Tcl_DoOneEvent(TCL_DONT_WAIT)) {
  }
}

}  // namespace sheafly::tcl
