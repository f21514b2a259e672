#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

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
                      const std::string& out_dir, const Password& password, const StopToken* stop) {
  JobProgress progress(progress_cb, stop);
  pdf::Context ctx;
  PageSources inputs(ctx, {file}, Passwords{{file, password}});
  // Opened before the folder is made: a file that cannot be split leaves none.
  std::optional<pdf::Document> source(inputs.open(0));
  // Each page file is encrypted in memory on its way to the file, like the input.
  const bool encrypted = source->is_encrypted();
  std::optional<qpdf::Protection> protection;
  if (encrypted) protection.emplace(file, password);

  // A folder of its own, never one an earlier split (of another file of the
  // same name, in the same second) already holds pages in.
  const std::string stem = file_stem(file);
  const std::string folder = create_unique_folder(out_dir, stem + "_split_" + local_timestamp());

  int total = 0;
  int written = 0;
  try {
    inputs.run([&] {
      if (!source) source.emplace(inputs.open(0));
      total = source->page_count();
      for (int i = 0; i < total; ++i) {
        progress.check_stop();
        std::optional<pdf::Document> page(pdf::Document::create(ctx));
        if (!inputs.read(0, *source, [&] { page->append_page(*source, i); })) {
          page.reset();
          source.reset();
          return false;
        }
        const std::string name = page_file_name(stem, i + 1);
        const std::string failure = "分割ファイルの保存に失敗しました: " + name;
        PendingOutput output(folder);
        try {
          const std::vector<unsigned char> bytes = page->save_to_memory();
          output.write(
              [&](const std::string& path) {
                if (protection)
                  qpdf::write_protected(bytes, *protection, path);
                else
                  write_file_bytes(path, bytes.data(), bytes.size());
              },
              name);
        } catch (const pdf::Error& e) {  // the libraries' faults: the page was read before
          throw OperationError(failure + "\n" + e.what());
        } catch (const qpdf::Error& e) {
          throw OperationError(failure + "\n" + e.what());
        }
        if (!written_file_is_whole(ctx, output.temp_path(), 1, password, encrypted)) throw OperationError(failure);
        // Only a page this split wrote itself, before it started again from the
        // reconstruction, is ever replaced.
        if (i < written) {
          output.replace(folder + "/" + name);
        } else {
          output.place(folder + "/" + name);
          written = i + 1;
        }
        progress.report(Stage::splitting, static_cast<double>(i + 1) / total, i + 1, total);
      }
      return true;
    });
  } catch (const JobStopped&) {
    // A stopped split leaves nothing: the pages it placed go, then the folder.
    for (int k = 1; k <= written; ++k) unlink((folder + "/" + page_file_name(stem, k)).c_str());
    rmdir(folder.c_str());
    throw;
  } catch (...) {
    // A folder that did not get a single page (a full disk, a first page
    // MuPDF cannot copy) is no result: leave nothing behind. rmdir removes it
    // only while it is empty.
    if (written == 0) rmdir(folder.c_str());
    throw;
  }
  return {folder, total};
}

}  // namespace sheafly
