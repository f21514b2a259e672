// The one place where MuPDF's setjmp/longjmp errors meet C++ exceptions.
// Private to this folder: nothing outside it includes MuPDF.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <type_traits>
#include <utility>

#include "operations/pdf/engine.h"

namespace sheafly::pdf {

/// Marks the error an output callback is about to raise with fz_throw as a
/// failed write of errno `error_number`, so that call() throws it as
/// OutputError; 0 clears the mark. Only for a context made by pdf::Context.
void note_output_failure(fz_context* ctx, int error_number);

/// Throws the error MuPDF has just reported on `ctx`: OutOfMemoryError when
/// its allocator failed, OutputError for a write an output callback marked
/// as failed, else pdf::Error, each with MuPDF's message. Only from a
/// fz_catch branch.
[[noreturn]] void throw_caught(fz_context* ctx);

/// Calls one MuPDF function. A MuPDF error is thrown as throw_caught() tells,
/// from the catch branch, where MuPDF's try stack has already been popped.
/// Only trivially destructible values live in this frame.
template <typename Fn, typename... Args>
auto call(fz_context* ctx, Fn fn, Args... args) {
  using Result = decltype(fn(ctx, args...));
  if constexpr (std::is_void_v<Result>) {
    fz_try(ctx) { fn(ctx, args...); }
    fz_catch(ctx) { throw_caught(ctx); }
  } else {
    static_assert(std::is_trivially_destructible_v<Result>);
    Result result{};
    fz_var(result);  // kept in memory across the setjmp
    fz_try(ctx) { result = fn(ctx, args...); }
    fz_catch(ctx) { throw_caught(ctx); }
    return result;
  }
}

/// Owns one MuPDF reference and drops it with the context it came from.
template <typename T, void (*Drop)(fz_context*, T*)>
class Held {
 public:
  Held(fz_context* ctx, T* ptr = nullptr) : ctx_(ctx), ptr_(ptr) {}
  ~Held() { Drop(ctx_, ptr_); }  // MuPDF's drop functions take null and never throw
  Held(Held&& other) noexcept : ctx_(other.ctx_), ptr_(other.release()) {}
  Held& operator=(Held&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  T* get() const { return ptr_; }
  T* release() {
    T* ptr = ptr_;
    ptr_ = nullptr;
    return ptr;
  }

 private:
  fz_context* ctx_;
  T* ptr_;
};

using HeldObj = Held<pdf_obj, pdf_drop_obj>;
using HeldBuffer = Held<fz_buffer, fz_drop_buffer>;
using HeldPixmap = Held<fz_pixmap, fz_drop_pixmap>;
using HeldGraftMap = Held<pdf_graft_map, pdf_drop_graft_map>;
using HeldStream = Held<fz_stream, fz_drop_stream>;
using HeldDocument = Held<pdf_document, pdf_drop_document>;

}  // namespace sheafly::pdf
