#include "operations/operations.h"
#include "operations/output_file.h"
#include "operations/pdf/engine.h"

namespace sheafly {

std::string merge_pdfs(const std::vector<std::string>& files, const ProgressCallback& progress_cb,
                       const std::string& out_dir) {
  if (files.size() < 2) throw OperationError("結合するには 2 つ以上の PDF を追加してください。");

  // The name is chosen before anything is opened; should another file take it
  // while we work, the save moves on to the next free one.
  const std::string stem = file_stem(files.front()) + "_merged";
  const std::string chosen_path = unique_path(out_dir, stem);

  pdf::Context ctx;
  pdf::Document merged = pdf::Document::create(ctx);
  const std::size_t total = files.size();
  for (std::size_t i = 0; i < total; ++i) {
    try {
      pdf::Document input = pdf::Document::open(ctx, files[i]);
      input.index_pages();
      merged.append_all_pages(input);
    } catch (const std::exception& e) {
      throw OperationError("ファイルを開けません: " + file_name(files[i]) + "\n" + e.what());
    }
    if (progress_cb) progress_cb(static_cast<double>(i + 1) / total * 0.9);
  }

  PendingOutput output(out_dir);
  merged.save(output.temp_path());
  const std::string out_path = output.claim(chosen_path, out_dir, stem, ".pdf");
  if (progress_cb) progress_cb(1.0);

  std::uint64_t written = 0;
  try {
    written = file_size_of(out_path);
  } catch (const OperationError&) {
  }
  if (written == 0) {
    std::remove(out_path.c_str());
    throw OperationError("結合ファイルの保存に失敗しました。");
  }
  return out_path;
}

}  // namespace sheafly
