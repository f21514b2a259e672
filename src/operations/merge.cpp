#include <new>
#include <optional>
#include <vector>

#include "operations/checked_documents.h"
#include "operations/operations.h"
#include "operations/output/output_file.h"
#include "operations/output/spill_file.h"
#include "operations/pdf/engine.h"
#include "operations/qpdf/qpdf_pass.h"

namespace sheafly {
namespace {

// A failed write, a stop or memory running out is no reason to try MuPDF's
// own save: it would meet the same.
bool saved_with_object_streams(pdf::Context& ctx, pdf::Document& doc, PendingOutput& output, int pages,
                               const std::string& name, JobProgress& progress) {
  try {
    output.write([&](const std::string& path) { doc.save_with_object_streams(path, [&] { progress.check_stop(); }); },
                 name);
  } catch (const pdf::Error&) {
    return false;
  }
  progress.report(Stage::checking, progress.fraction());
  return written_file_is_whole(ctx, output.temp_path(), pages);
}

// Input `i`, opened. A failure that does not name the file yet (a document
// without pages, a fault of a library) is given its name here.
pdf::Document open_input(PageSources& inputs, std::size_t i, const std::string& path) {
  try {
    return inputs.open(i);
  } catch (const InputError&) {
    throw;
  } catch (const JobStopped&) {
    throw;
  } catch (const PasswordError&) {
    throw;
  } catch (const OutOfMemoryError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw OperationError("ファイルを開けません: " + file_name(path) + "\n" + e.what());
  }
}

}  // namespace

std::string merge_pdfs(const std::vector<std::string>& files, const ProgressCallback& progress_cb,
                       const std::string& out_dir, const Passwords& passwords, const StopToken* stop) {
  if (files.size() < 2) throw OperationError("結合するには 2 つ以上の PDF を追加してください。");

  // The name is chosen before anything is opened; should another file take it
  // while we work, the save moves on to the next free one.
  const std::string stem = file_stem(files.front()) + "_merged";
  const std::string chosen_path = unique_path(out_dir, stem);

  pdf::Context ctx;
  PageSources inputs(ctx, files, passwords);
  // The copied streams wait in a file beside the output, not in memory.
  std::optional<SpillFile> spill;
  std::optional<pdf::Document> merged;
  const std::size_t total = files.size();
  JobProgress progress(progress_cb, stop);
  int pages = 0;
  std::optional<std::size_t> first_encrypted;  // whose encryption the result takes
  inputs.run([&] {
    merged.reset();
    spill.emplace(out_dir);
    merged.emplace(pdf::Document::create(ctx));
    merged->keep_streams_in(*spill);
    pages = 0;
    first_encrypted.reset();
    for (std::size_t i = 0; i < total; ++i) {
      progress.set_file(static_cast<int>(i + 1), static_cast<int>(total));
      progress.report(Stage::copying, progress.fraction());
      pdf::Document input = open_input(inputs, i, files[i]);
      if (!first_encrypted && input.is_encrypted()) {
        first_encrypted = i;
        merged->stop_spilling();  // its pages are never written decrypted
      }
      const int count = input.page_count();
      const auto after_page = [&](int copied) { progress.report(Stage::copying, progress.fraction(), copied, count); };
      if (!inputs.read(i, input, [&] { merged->append_all_pages(input, after_page); })) return false;
      pages += count;
      progress.report(Stage::copying, static_cast<double>(i + 1) / total * 0.9, count, count);
    }
    return true;
  });

  // Read back before it is moved into place: a file that does not open with
  // every page is never reported as merged. Object streams make the merged
  // file no larger than its inputs; should that save fail, MuPDF's own writes
  // it, the merged document going first so that the two are never in memory
  // together.
  const std::string failure = "結合ファイルの保存に失敗しました。";
  const std::string name = file_name(chosen_path);
  PendingOutput output(out_dir);
  progress.set_file(0, 0);
  progress.report(Stage::writing, progress.fraction());
  try {
    if (first_encrypted) {
      // The decrypted pages are never written: MuPDF saves them encrypted
      // under a key that only this job knows, and qpdf writes that file again
      // with the input's encryption, its objects in object streams.
      const Password& password = password_for(passwords, files[*first_encrypted]);
      const qpdf::Protection protection(files[*first_encrypted], password);
      const Password scratch_key = Password::random();
      PendingOutput scratch(out_dir);
      scratch.write([&](const std::string& path) { merged->save(path, scratch_key); }, name);
      merged.reset();
      progress.check_stop();
      output.write(
          [&](const std::string& path) {
            qpdf::write_protected(scratch.temp_path(), scratch_key, protection, path);
          },
          name);
      progress.report(Stage::checking, progress.fraction());
      if (!written_file_is_whole(ctx, output.temp_path(), pages, password, true)) throw OperationError(failure);
    } else if (!saved_with_object_streams(ctx, *merged, output, pages, name, progress)) {
      progress.report(Stage::writing, progress.fraction());
      output.write([&](const std::string& path) { merged->save(path); }, name);
      merged.reset();
      progress.report(Stage::checking, progress.fraction());
      if (!written_file_is_whole(ctx, output.temp_path(), pages)) throw OperationError(failure);
    }
  } catch (const pdf::Error& e) {  // the libraries' faults; the inputs were read before
    throw OperationError(failure + "\n" + e.what());
  } catch (const qpdf::Error& e) {
    throw OperationError(failure + "\n" + e.what());
  }
  progress.check_stop();  // the last moment a stop leaves nothing behind
  const std::string out_path = output.claim(chosen_path, out_dir, stem, ".pdf");
  progress.finish();
  return out_path;
}

}  // namespace sheafly
