// Compress: re-encode the large images as JPEG where that saves bytes
// (compress_images.h), merge equal objects, then write the file again in its
// most compact form, never larger than the input.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "operations/checked_documents.h"
#include "operations/compress_images.h"
#include "operations/input/input_file.h"
#include "operations/operations.h"
#include "operations/output/output_file.h"
#include "operations/output/spill_file.h"
#include "operations/pdf/engine.h"
#include "operations/qpdf/qpdf_pass.h"

namespace sheafly {
namespace {

// Passes the final write's progress on between where the image pass left the
// bar and 1.0 (which only the finished job reports): forward only, and in
// steps a user can see, so that a long write never looks like a hang. Every
// call checks for a stop, reported or not.
class WriteProgress {
 public:
  explicit WriteProgress(JobProgress& progress) : progress_(progress), start_(progress.fraction()), shown_(start_) {
    progress_.report(Stage::writing, start_);
  }
  void operator()(double done) {
    progress_.check_stop();
    const double value = start_ + (1.0 - start_) * WRITE_SHARE * std::clamp(done, 0.0, 1.0);
    if (value >= shown_ + STEP) progress_.report(Stage::writing, shown_ = value);
  }

 private:
  static constexpr double WRITE_SHARE = 0.95;  // the rest is checking what was written
  static constexpr double STEP = 0.005;
  JobProgress& progress_;
  double start_;
  double shown_;
};

}  // namespace

CompressResult compress_pdf(const std::string& file, const ProgressCallback& progress_cb,
                            const std::string& out_dir, const Password& password, const StopToken* stop) {
  JobProgress progress(progress_cb, stop);
  CompressResult result;

  // Should MuPDF find the input damaged only while reading its images or
  // writing it, the work starts again from qpdf's reconstruction; the bar
  // then only moves on past where it was.
  pdf::Context ctx;
  PageSources inputs(ctx, {file}, Passwords{{file, password}});
  // Re-encoded images wait in a file beside the output, not in memory; those
  // of a protected input stay in memory, never written decrypted.
  std::optional<SpillFile> spill;
  std::optional<pdf::Document> doc;
  const std::string stem = file_stem(file) + "_compressed";
  const std::string name = stem + ".pdf";
  const std::string failure = "軽量化ファイルの保存に失敗しました。";
  PendingOutput output(out_dir);
  // The final write reads each stream when its turn comes (re-encoded ones
  // from the spill file) and packs the rest into object streams. That of an
  // encrypted input goes through a file of its own beside the output,
  // encrypted under a key that only this job knows, which qpdf writes again
  // with the input's encryption.
  std::optional<PendingOutput> plain;
  int pages = 0;
  bool encrypted = false;
  Password scratch_key;
  inputs.run([&] {
    doc.reset();
    spill.emplace(out_dir);
    doc.emplace(inputs.open(0));
    result.original_size = file_size_of(file);  // the file is there: it opened
    pages = doc->page_count();
    encrypted = doc->is_encrypted();
    if (!encrypted) doc->keep_streams_in(*spill);
    scratch_key = encrypted ? Password::random() : Password();
    if (encrypted && !plain) plain.emplace(out_dir);
    return inputs.read(0, *doc, [&] {
      doc->drop_unshown_data();
      recompress_images(*doc, progress);
      if (!encrypted) {
        WriteProgress write_progress(progress);
        output.write([&](const std::string& path) { doc->save_compact(path, std::ref(write_progress)); },
                     name);
      } else {
        progress.report(Stage::writing, progress.fraction());
        plain->write([&](const std::string& path) { doc->save_compact_encrypted(path, scratch_key); }, name);
      }
    });
  });
  doc.reset();
  spill.reset();
  if (encrypted) {
    progress.check_stop();
    try {
      const qpdf::Protection protection(file, password);
      WriteProgress write_progress(progress);
      output.write(
          [&](const std::string& path) {
            qpdf::write_compact(plain->temp_path(), scratch_key, &protection, path, std::ref(write_progress));
          },
          name);
    } catch (const qpdf::Error& e) {  // qpdf's fault: MuPDF read the input before
      throw OperationError(failure + "\n" + e.what());
    }
    plain.reset();
  }

  // A "compressed" file is never larger than its input: when nothing was
  // gained, the output is the input as it is, unless that is damaged.
  progress.report(Stage::checking, progress.fraction());
  if (file_size_of(output.temp_path()) < result.original_size || inputs.found_damaged(0)) {
    if (!written_file_is_whole(ctx, output.temp_path(), pages, password, encrypted))
      throw OperationError(failure);
  } else {
    output.write([&](const std::string& path) { copy_file_contents(file, path); }, name);
  }
  progress.check_stop();  // the last moment a stop leaves nothing behind
  result.out_path = output.claim(unique_path(out_dir, stem), out_dir, stem, ".pdf");

  result.new_size = file_size_of(result.out_path);
  if (result.original_size > 0)
    result.ratio = (1.0 - static_cast<double>(result.new_size) / result.original_size) * 100.0;
  progress.finish();
  return result;
}

}  // namespace sheafly
