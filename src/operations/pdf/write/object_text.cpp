#include "operations/pdf/write/object_text.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace sheafly::pdf {
namespace {

constexpr int MAX_DEPTH = 200;

// Only direct objects are looked into (a reference is checked for first): the
// accessors below then never load anything, and never throw.
class ObjectText {
 public:
  ObjectText(fz_context* ctx, std::string& out) : c_(ctx), out_(out) {}

  void append(pdf_obj* obj, int depth) {
    if (depth > MAX_DEPTH) throw Error("an object is nested too deeply to write");
    if (pdf_is_indirect(c_, obj)) {
      // The writer defines every object as generation 0 (an object stream
      // holds no other), so every reference says 0, whatever the input's
      // said: MuPDF took the object by its number alone, and qpdf, poppler
      // and pdf.js read a reference of another generation as null or refuse it.
      token();
      integer(pdf_to_num(c_, obj));
      out_ += " 0 R";
    } else if (pdf_is_name(c_, obj)) {  // the kinds in the order they are most common
      name(pdf_to_name(c_, obj));
    } else if (pdf_is_int(c_, obj)) {
      token();
      integer(pdf_to_int64(c_, obj));
    } else if (pdf_is_real(c_, obj)) {
      token();
      real(pdf_to_real(c_, obj));
    } else if (pdf_is_array(c_, obj)) {
      out_ += '[';
      const int len = pdf_array_len(c_, obj);
      for (int i = 0; i < len; ++i) append(pdf_array_get(c_, obj, i), depth + 1);
      out_ += ']';
    } else if (pdf_is_dict(c_, obj)) {
      out_ += "<<";
      const int len = pdf_dict_len(c_, obj);
      for (int i = 0; i < len; ++i) {
        name(pdf_to_name(c_, pdf_dict_get_key(c_, obj, i)));
        append(pdf_dict_get_val(c_, obj, i), depth + 1);
      }
      out_ += ">>";
    } else if (pdf_is_string(c_, obj)) {
      string(pdf_to_str_buf(c_, obj), pdf_to_str_len(c_, obj));
    } else if (pdf_is_bool(c_, obj)) {
      word(pdf_to_bool(c_, obj) ? "true" : "false");
    } else {
      word("null");
    }
  }

 private:
  // A number, `true`, `false`, `null` or a reference's digits would run into
  // a token before it that ends in a regular character: a space parts them.
  void token() {
    if (out_.empty()) return;
    const char last = out_.back();
    if (last != '[' && last != ']' && last != '<' && last != '>' && last != '(' && last != ')' && last != ' ' &&
        last != '\n')
      out_ += ' ';
  }

  void word(const char* w) {
    token();
    out_ += w;
  }

  template <typename T>
  void integer(T value) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  }

  // The shortest decimal that reads back as the same float, never with an
  // exponent, which PDF has no syntax for.
  void real(float value) {
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) {
      out_ += '0';
      return;
    }
    // "0.5" is written ".5", as PDF allows; "0" and "-0" stay whole.
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const char* start = buf;
    if (text.starts_with("0.")) {
      start = buf + 1;
    } else if (text.starts_with("-0.")) {
      buf[1] = '-';
      start = buf + 1;
    }
    out_.append(start, static_cast<std::size_t>(r.ptr - start));
  }

  static bool is_regular(unsigned char ch) {
    if (ch <= 0x20 || ch >= 0x7F) return false;
    switch (ch) {
      case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%': case '#':
        return false;
      default:
        return true;
    }
  }

  void name(const char* n) {
    static const char hex[] = "0123456789ABCDEF";
    out_ += '/';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(n);
    for (;;) {
      const unsigned char* run = p;
      while (*p && is_regular(*p)) ++p;
      out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      if (!*p) return;
      out_ += '#';
      out_ += hex[*p >> 4];
      out_ += hex[*p & 15];
      ++p;
    }
  }

  // A literal string: its bytes as they are, but for the three that the
  // syntax gives a meaning and the line ends, which a reader would normalise.
  void string(const char* s, std::size_t len) {
    out_ += '(';
    const char* end = s + len;
    for (;;) {
      const char* run = s;
      while (s < end && *s != '(' && *s != ')' && *s != '\\' && *s != '\r' && *s != '\n') ++s;
      out_.append(run, static_cast<std::size_t>(s - run));
      if (s == end) break;
      out_ += '\\';
      out_ += *s == '\r' ? 'r' : *s == '\n' ? 'n' : *s;
      ++s;
    }
    out_ += ')';
  }

  fz_context* c_;
  std::string& out_;
};

}  // namespace

void append_object_text(fz_context* ctx, pdf_obj* obj, std::string& out) { ObjectText(ctx, out).append(obj, 0); }

}  // namespace sheafly::pdf
