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

// The pages MuPDF finds: those of a page tree that holds as many as it
// counts, else none.
int pages_found(pdf::Document& doc) {
  try {
    const int counted = doc.page_count();
    return counted > 0 && doc.pages_in_tree() == counted ? counted : 0;
  } catch (const std::exception&) {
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
bool is_whole(pdf::Document doc, int expected_pages) {
  if (doc.was_repaired() || doc.page_count() != expected_pages) return false;
  doc.index_pages();
  return true;
}

// MuPDF's reading of the file where it met no damage; else (`found_damaged`
// is then set) qpdf's reconstruction where that finds at least as many pages.
// Either may have none.
pdf::Document open_readable(pdf::Context& ctx, const std::string& path, bool known_damaged,
                            bool& found_damaged) {
  std::optional<pdf::Document> mupdf;
  std::optional<pdf::Error> mupdf_error;
  const int warnings = ctx.warning_count();
  found_damaged = false;
  try {
    mupdf.emplace(pdf::Document::open(ctx, path));
    if (!known_damaged && read_soundly(ctx, *mupdf, warnings)) return std::move(*mupdf);
  } catch (const pdf::PasswordError&) {
    throw;  // a file that needs a password is not damaged: nothing to rebuild
  } catch (const pdf::Error& e) {
    mupdf_error = e;
  }

  // MuPDF's reconstruction of a damaged file can lose pages, or their content,
  // where qpdf's finds them; the rebuilt file MuPDF then reads without repair.
  found_damaged = true;
  const int mupdf_pages = mupdf ? pages_found(*mupdf) : 0;
  std::optional<qpdf::Rebuilt> rebuilt;
  if (mupdf) {
    rebuilt = qpdf::rebuild(mupdf->file_data(), mupdf->file_size());
  } else {
    const pdf::FileBytes bytes = pdf::read_file(path);  // MuPDF dropped its copy
    rebuilt = qpdf::rebuild(bytes.data.get(), bytes.size);
  }
  if (rebuilt && rebuilt->pages >= mupdf_pages && rebuilt->pages > 0) {
    try {
      pdf::Document doc = pdf::Document::open_bytes(
          ctx, copy_of(rebuilt->bytes.data(), rebuilt->bytes.size()), path);
      if (pages_found(doc) >= mupdf_pages) return doc;
    } catch (const std::exception&) {
    }
  }
  if (mupdf) return std::move(*mupdf);
  throw *mupdf_error;
}

}  // namespace

PageSources::PageSources(pdf::Context& ctx, std::vector<std::string> paths)
    : ctx_(ctx),
      paths_(std::move(paths)),
      known_damaged_(paths_.size(), false),
      found_damaged_(paths_.size(), false) {}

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
  pdf::Document doc = open_readable(ctx_, paths_[i], known_damaged_[i], found_damaged);
  found_damaged_[i] = found_damaged;
  if (doc.page_count() < 1) throw OperationError("PDF にページがありません。");
  doc.index_pages();
  return doc;
}

bool PageSources::read(std::size_t i, pdf::Document& doc, const std::function<void()>& reading) {
  const int warnings = ctx_.warning_count();
  try {
    reading();
  } catch (const std::exception&) {
    if (found_damaged_[i]) throw;
    known_damaged_[i] = true;
    return false;
  }
  // A document read soundly at its open was not repaired then.
  if (found_damaged_[i] || (!doc.was_repaired() && ctx_.warning_count() == warnings)) return true;
  known_damaged_[i] = true;
  return false;
}

bool written_file_is_whole(pdf::Context& ctx, const std::string& path, int expected_pages) {
  try {
    return is_whole(pdf::Document::open_in_place(ctx, path), expected_pages);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace sheafly
