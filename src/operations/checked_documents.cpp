#include "operations/checked_documents.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "operations/failure_texts.h"
#include "operations/operations.h"
#include "operations/qpdf/qpdf_pass.h"

namespace sheafly {
namespace {

pdf::FileBytes copy_of(const unsigned char* data, std::size_t size) {
  pdf::FileBytes bytes{allocate_large_buffer(size + 1), size};
  if (size) std::memcpy(bytes.data.get(), data, size);
  return bytes;
}

// The pages MuPDF finds: those of a page tree that holds as many as it
// counts, else none.
int pages_found(pdf::Document& doc) {
  try {
    const int counted = doc.page_count();
    return counted > 0 && doc.pages_in_tree() == counted ? counted : 0;
  } catch (const pdf::Error&) {
    return 0;
  }
}

// Whether MuPDF read the file without meeting damage: no repair, no warning
// since `warnings` (it reads a broken object as null and warns), and a page
// tree with every page it counts.
bool read_soundly(pdf::Context& ctx, pdf::Document& doc, int warnings) {
  return pages_found(doc) > 0 && !doc.was_repaired() && ctx.warning_count() == warnings;
}

// The page tree is walked in full, not only its stated /Count believed.
bool is_whole(pdf::Document doc, int expected_pages, bool encrypted) {
  if (doc.was_repaired() || doc.is_encrypted() != encrypted || doc.page_count() != expected_pages)
    return false;
  doc.index_pages();
  return true;
}

// MuPDF compares an RC4 or AES-128 password only in PDFDocEncoding, which has
// no Japanese, while such files are made with the password's UTF-8 bytes.
// qpdf takes the bytes as they are, and gives MuPDF a decrypted copy.
pdf::Document open_with_qpdf_password(pdf::Context& ctx, const std::string& path,
                                      const Password& password) {
  std::optional<qpdf::Bytes> plain = qpdf::decrypt(path, password);
  if (!plain) throw WrongPasswordError(path);
  pdf::Document doc = pdf::Document::open_bytes(ctx, copy_of(plain->data(), plain->size()), path);
  doc.mark_decrypted_copy();
  return doc;
}

// MuPDF's reading of the file where it met no damage; else (`found_damaged`
// is then set) qpdf's reconstruction where that finds at least as many pages.
// Either may have none.
pdf::Document open_readable(pdf::Context& ctx, const std::string& path, const Password& password,
                            bool known_damaged, bool& found_damaged) {
  std::optional<pdf::Document> mupdf;
  std::optional<pdf::Error> mupdf_error;
  const int warnings = ctx.warning_count();
  found_damaged = false;
  try {
    mupdf.emplace(pdf::Document::open(ctx, path, password));
    if (!known_damaged && read_soundly(ctx, *mupdf, warnings)) return std::move(*mupdf);
  } catch (const WrongPasswordError&) {
    return open_with_qpdf_password(ctx, path, password);
  } catch (const pdf::Error& e) {  // a missing or wrong password is no damage: it goes on up
    mupdf_error = e;
  }

  // MuPDF's reconstruction of a damaged file can lose pages, or their content,
  // where qpdf's finds them; the rebuilt file MuPDF then reads without repair.
  found_damaged = true;
  const int mupdf_pages = mupdf ? pages_found(*mupdf) : 0;
  std::optional<qpdf::Rebuilt> rebuilt = qpdf::rebuild(path, password);
  if (rebuilt && rebuilt->pages >= mupdf_pages && rebuilt->pages > 0) {
    try {
      pdf::Document doc = pdf::Document::open_bytes(
          ctx, copy_of(rebuilt->bytes.data(), rebuilt->bytes.size()), path, password);
      if (pages_found(doc) >= mupdf_pages) return doc;
    } catch (const pdf::Error&) {
    }
  }
  if (mupdf) return std::move(*mupdf);
  // Neither library reads it: a file that is no PDF at all (it may have
  // changed since it was chosen) is named for what it is.
  check_pdf_header(path);
  throw InputError(failure_text(Failure::damaged, file_name(path), mupdf_error->what()));
}

// Damage that MuPDF met while reading the input, once a new start can no longer mend it.
[[noreturn]] void throw_damaged(const std::string& path, const pdf::Error& e) {
  throw InputError(failure_text(Failure::damaged, file_name(path), e.what()));
}

}  // namespace

PageSources::PageSources(pdf::Context& ctx, std::vector<std::string> paths, const Passwords& passwords)
    : ctx_(ctx),
      paths_(std::move(paths)),
      known_damaged_(paths_.size(), false),
      found_damaged_(paths_.size(), false) {
  for (const std::string& path : paths_) passwords_.push_back(password_for(passwords, path));
}

void PageSources::run(const std::function<bool()>& pass) {
  // Ends: every new start follows an input newly known damaged.
  for (;;) {
    const auto known = std::count(known_damaged_.begin(), known_damaged_.end(), true);
    if (pass()) return;
    if (std::count(known_damaged_.begin(), known_damaged_.end(), true) == known)
      throw std::logic_error("a pass stopped with no input newly known damaged");
  }
}

pdf::Document PageSources::open(std::size_t i) {
  bool found_damaged = false;
  pdf::Document doc = open_readable(ctx_, paths_[i], passwords_[i], known_damaged_[i], found_damaged);
  found_damaged_[i] = found_damaged;
  if (doc.page_count() < 1) throw OperationError("PDF にページがありません。");
  doc.index_pages();
  return doc;
}

bool PageSources::read(std::size_t i, pdf::Document& doc, const std::function<void()>& reading) {
  // Once qpdf's reconstruction has been weighed, a new start reads the input
  // no better.
  const bool settled = found_damaged_[i] || known_damaged_[i];
  const int warnings = ctx_.warning_count();
  try {
    reading();
  } catch (const pdf::Error& e) {
    // Only MuPDF's errors tell of damage. A failed write, a stop or memory
    // running out (other types) ends the job at once: a new start would only
    // meet it again, after redoing the work.
    if (settled) throw_damaged(paths_[i], e);
    known_damaged_[i] = true;
    return false;
  }
  // A document read soundly at its open was not repaired then.
  if (settled || (!doc.was_repaired() && ctx_.warning_count() == warnings)) return true;
  known_damaged_[i] = true;
  return false;
}

bool written_file_is_whole(pdf::Context& ctx, const std::string& path, int expected_pages,
                           const Password& password, bool encrypted) {
  try {
    try {
      return is_whole(pdf::Document::open(ctx, path, password), expected_pages, encrypted);
    } catch (const WrongPasswordError&) {
      return is_whole(open_with_qpdf_password(ctx, path, password), expected_pages, encrypted);
    }
  } catch (const pdf::Error&) {
    return false;
  } catch (const qpdf::Error&) {
    return false;
  } catch (const InputError&) {
    return false;
  } catch (const PasswordError&) {
    return false;
  }
}

bool needs_password(const std::string& path) {
  try {
    pdf::Context ctx;
    pdf::Document::open(ctx, path);
  } catch (const PasswordNeededError&) {
    return true;
  } catch (const std::exception&) {
  }
  return false;
}

bool opens_with(const std::string& path, const Password& password) {
  try {
    pdf::Context ctx;
    pdf::Document::open(ctx, path, password);
  } catch (const WrongPasswordError&) {
    return qpdf::opens_with(path, password);
  } catch (const PasswordError&) {
    return false;
  } catch (const std::exception&) {
  }
  return true;  // a file that does not open at all is for the job to report
}

}  // namespace sheafly
