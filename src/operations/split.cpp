#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "operations/checked_documents.h"
#include "operations/operations.h"
#include "operations/output/output_file.h"
#include "operations/pdf/engine.h"
#include "operations/qpdf/qpdf_pass.h"

namespace sheafly {
namespace {

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

std::string page_file_name(const std::string& stem, int page_number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", page_number);
  return stem + "_page" + digits + ".pdf";
}

}  // namespace

SplitResult split_pdf(const std::string& file, const ProgressCallback& progress_cb,
                      const std::string& out_dir, const Password& password) {
  pdf::Context ctx;
  std::optional<pdf::Document> source(open_input(ctx, file, password));
  const int total = source->page_count();
  if (total < 1) throw OperationError("PDF にページがありません。");
  source->index_pages();
  // Each page file is encrypted in memory on its way to the file, like the input.
  const bool encrypted = source->is_encrypted();
  std::optional<qpdf::Protection> protection;
  if (encrypted) protection.emplace(file, password);

  const std::string stem = file_stem(file);
  const std::string folder = (std::filesystem::path(out_dir) / (stem + "_split_" + local_timestamp())).string();
  std::error_code error;
  const bool made_folder = std::filesystem::create_directories(folder, error);
  if (error) throw OperationError(error.message() + ": " + folder);

  // MuPDF may find a file damaged only part-way through the pages, when it
  // reaches the broken object; pages copied after its repair can lose what
  // they inherit from the page tree. Then every page is written again from
  // qpdf's reconstruction, and the bar only moves on past where it was.
  bool damage_known = source->was_repaired();
  double shown = 0;
  int written = 0;
  try {
    for (int i = 0; i < total; ++i) {
      std::optional<pdf::Document> page(pdf::Document::create(ctx));
      page->append_page(*source, i);
      if (!damage_known && source->was_repaired()) {
        damage_known = true;
        pdf::Document rebuilt = open_input(ctx, file, password, true);
        if (rebuilt.page_count() == total) {
          page.reset();
          source.emplace(std::move(rebuilt));
          source->index_pages();
          i = -1;
          continue;
        }
      }
      PendingOutput output(folder);
      if (protection)
        qpdf::write_protected(page->save_to_memory(), *protection, output.temp_path());
      else
        page->save_in_one_write(output.temp_path());
      const std::string name = page_file_name(stem, i + 1);
      if (!written_file_is_whole(ctx, output.temp_path(), 1, password, encrypted))
        throw OperationError("分割ファイルの保存に失敗しました: " + name);
      output.replace(folder + "/" + name);
      ++written;
      const double done = static_cast<double>(i + 1) / total;
      if (progress_cb && done > shown) progress_cb(shown = done);
    }
  } catch (...) {
    // A new folder that did not get a single page (a full disk, a first page
    // MuPDF cannot copy) is no result: leave nothing behind. rmdir removes it
    // only while it is empty.
    if (made_folder && written == 0) rmdir(folder.c_str());
    throw;
  }
  return {folder, total};
}

}  // namespace sheafly
