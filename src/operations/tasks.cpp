/*
 * Turns a mode and a list of files into a finished job and the texts that go with it. run_mode
 * hands the request to run_job, which calls the operation for that mode and builds the success
 * message from its result. request_warning is a separate check that run_mode does not make, so a
 * caller asks it first. Nothing here keeps state between calls apart from the constant labels.
 */
#include "operations/tasks.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "operations/failure_texts.h"

namespace sheafly {

// The labels are function statics, so the returned reference stays valid after the call. A value
// outside the enum has no label and throws.
const std::string& label(Mode mode) {
  static const std::string MERGE = "結合", SPLIT = "分割", COMPRESS = "軽量化";
  switch (mode) {
    case MODE_MERGE: return MERGE;
    case MODE_SPLIT: return SPLIT;
    case MODE_COMPRESS: return COMPRESS;
  }
  throw std::invalid_argument("not a mode");
}

std::optional<Mode> mode_named(const std::string& name) {
  if (name == "merge") return MODE_MERGE;
  if (name == "split") return MODE_SPLIT;
  if (name == "compress") return MODE_COMPRESS;
  return std::nullopt;
}

std::optional<std::string> request_warning(Mode mode, std::size_t file_count) {
  if (file_count == 0) return "⚠  ファイルを追加してください。";
  if (mode == MODE_MERGE && file_count < 2) return "⚠  結合には 2 つ以上のファイルが必要です。";
  // An empty list was answered above, so this catches two files or more: a split of 3 files gets
  // the warning, a split of 1 passes.
  if ((mode == MODE_SPLIT || mode == MODE_COMPRESS) && file_count != 1)
    return "⚠  " + label(mode) + "は 1 つのファイルを選択してください。";
  return std::nullopt;
}

namespace {

std::string compress_message(const CompressResult& result) {
  // A saving is shown as "-12.3%"; a file that grew, which can happen when a
  // document has nothing to shrink, as "+1.2%".
  char percent[48];
  // The ratio is already a percentage and its sign picks the format: 12.3 prints "-12.3%", -1.2
  // prints "+1.2%", and 0 prints "-0.0%". The value is negated for growth so that the sign is not
  // printed twice.
  std::snprintf(percent, sizeof percent, result.ratio >= 0 ? "-%.1f%%" : "+%.1f%%",
                result.ratio >= 0 ? result.ratio : -result.ratio);
  return "✅  軽量化完了  " + format_size(result.original_size) + " → " +
         format_size(result.new_size) + "  (" + percent + ")";
}

JobResult run_job(Mode mode, const std::vector<std::string>& files, const ProgressCallback& progress_cb,
                  const std::string& out_dir, const Passwords& passwords, const StopToken* stop) {
  switch (mode) {
    case MODE_MERGE: {
      const std::string path = merge_pdfs(files, progress_cb, out_dir, passwords, stop);
      return {path, "✅  結合完了 → " + file_name(path) + " (" + format_size(file_size_of(path)) + ")"};
    }
    case MODE_SPLIT: {
      // at(0) throws std::out_of_range on an empty list instead of reading past its end; further
      // files are ignored.
      const SplitResult result = split_pdf(files.at(0), progress_cb, out_dir, password_for(passwords, files.at(0)), stop);
      return {result.out_dir, "✅  分割完了 → " + file_name(result.out_dir) + "/  (" +
                                  std::to_string(result.total) + " ページ)"};
    }
    case MODE_COMPRESS: {
      const CompressResult result = compress_pdf(files.at(0), progress_cb, out_dir, password_for(passwords, files.at(0)), stop);
      return {result.out_path, compress_message(result)};
    }
  }
  throw std::invalid_argument("not a mode");
}

}  // namespace

JobResult run_mode(Mode mode, const std::vector<std::string>& files,
                   const ProgressCallback& progress_cb, const std::string& out_dir,
                   const Passwords& passwords, const StopToken* stop) {
  // Only running out of memory is reworded here. Every other exception, JobStopped among them,
  // reaches the caller as it was thrown.
  try {
    return run_job(mode, files, progress_cb, out_dir, passwords, stop);
  } catch (const std::bad_alloc& e) {
    throw OutOfMemoryError(failure_text(Failure::out_of_memory, "", e.what()));
  }
}

std::string progress_text(const Progress& p) {
  // Gives "  3 / 10 ページ" for 3 of 10, and an empty string while the total is still 0, so that the
  // stage's sentence stands alone.
  const auto of = [](int done, int total, const char* unit) {
    return total > 0 ? "  " + std::to_string(done) + " / " + std::to_string(total) + " " + unit : std::string();
  };
  switch (p.stage) {
    case Stage::starting: break;
    case Stage::copying:
      return "ページをコピーしています…" + of(p.done, p.total, "ページ") +
             (p.files > 1 ? "  （" + std::to_string(p.file) + " / " + std::to_string(p.files) + " ファイル目）" : "");
    case Stage::splitting: return "ページを分割しています…" + of(p.done, p.total, "ページ");
    case Stage::scanning: return "画像を探しています…" + of(p.done, p.total, "ページ");
    case Stage::encoding: return "画像を再圧縮しています…" + of(p.done, p.total, "枚");
    case Stage::writing: return "書き出しています…";
    case Stage::checking: return "書き出したファイルを確かめています…";
  }
  return "処理を開始しています…";
}

}  // namespace sheafly
