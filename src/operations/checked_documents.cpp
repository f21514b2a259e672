#include "operations/checked_documents.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "operations/qpdf/qpdf_pass.h"

namespace sheafly {
namespace {

pdf::FileBytes copy_of(const unsigned char* data, std::size_t size) {
  pdf::FileBytes bytes{allocate_large_buffer(size + 1), size};
  if (size) std::memcpy(bytes.data.get(), data, size);
  return bytes;
}

int pages_or_none(pdf::Document& doc) {
  try {
    return doc.page_count();
  } catch (const std::exception&) {
    return 0;
  }
}

// The page tree is walked in full, not only its stated /Count believed.
bool is_whole(pdf::Document doc, int expected_pages) {
  if (doc.was_repaired() || doc.page_count() != expected_pages) return false;
  doc.index_pages();
  return true;
}

// MuPDF's reading of the file, or qpdf's reconstruction where MuPDF had to
// repair it and qpdf finds at least as many pages; either may have none.
pdf::Document open_readable(pdf::Context& ctx, const std::string& path, bool known_damaged) {
  std::optional<pdf::Document> mupdf;
  std::optional<pdf::Error> mupdf_error;
  try {
    mupdf.emplace(pdf::Document::open(ctx, path));
    if (!known_damaged && !mupdf->was_repaired()) return std::move(*mupdf);
  } catch (const pdf::PasswordError&) {
    throw;  // a file that needs a password is not damaged: nothing to rebuild
  } catch (const pdf::Error& e) {
    mupdf_error = e;
  }

  // MuPDF's reconstruction of a damaged file can lose pages, or their content,
  // where qpdf's finds them; the rebuilt file MuPDF then reads without repair.
  const int mupdf_pages = mupdf ? pages_or_none(*mupdf) : 0;
  std::optional<qpdf::Rebuilt> rebuilt = qpdf::rebuild(path);
  if (rebuilt && rebuilt->pages >= mupdf_pages && rebuilt->pages > 0) {
    try {
      pdf::Document doc = pdf::Document::open_bytes(
          ctx, copy_of(rebuilt->bytes.data(), rebuilt->bytes.size()), path);
      if (pages_or_none(doc) >= mupdf_pages) return doc;
    } catch (const std::exception&) {
    }
  }
  if (mupdf) return std::move(*mupdf);
  throw *mupdf_error;
}

}  // namespace

pdf::Document open_input(pdf::Context& ctx, const std::string& path, bool known_damaged) {
  pdf::Document doc = open_readable(ctx, path, known_damaged);
  if (doc.page_count() < 1) throw OperationError("PDF にページがありません。");
  return doc;
}

PageSources::PageSources(pdf::Context& ctx, std::vector<std::string> paths)
    : ctx_(ctx),
      paths_(std::move(paths)),
      repaired_at_open_(paths_.size(), false),
      known_damaged_(paths_.size(), false) {}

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
  pdf::Document doc = open_input(ctx_, paths_[i], known_damaged_[i]);
  repaired_at_open_[i] = doc.was_repaired();
  doc.index_pages();
  return doc;
}

bool PageSources::damaged_late(std::size_t i, pdf::Document& doc) {
  if (known_damaged_[i] || repaired_at_open_[i] || !doc.was_repaired()) return false;
  known_damaged_[i] = true;
  return true;
}

bool written_file_is_whole(pdf::Context& ctx, const std::string& path, int expected_pages) {
  try {
    return is_whole(pdf::Document::open_in_place(ctx, path), expected_pages);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace sheafly
