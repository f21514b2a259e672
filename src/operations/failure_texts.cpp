/*
 * Turns a failure kind or an errno value into the one-line Japanese message shown to the user.
 * Input errors pass through input_failure first and are then worded by failure_text, while output
 * errors go straight to output_failure_text, which also picks whether the file or the folder is
 * named. Nothing here keeps state.
 */
#include "operations/failure_texts.h"

#include <cerrno>
#include <cstring>

namespace sheafly {
namespace {

const char* reason(Failure failure) {
  switch (failure) {
    case Failure::not_pdf: return "PDF ファイルではありません";
    case Failure::not_found: return "ファイルが見つかりません";
    case Failure::folder: return "ファイルではなくフォルダーです";
    case Failure::unreadable: return "ファイルを読み取る権限がありません";
    case Failure::cannot_open: return "ファイルを開けません";
    case Failure::damaged: return "PDF が壊れていて修復できません";
    case Failure::output_unwritable: return "出力フォルダーに書き込めません";
    case Failure::disk_full: return "ディスクの空き容量が足りません";
    case Failure::not_saved: return "ファイルを保存できません";
    case Failure::out_of_memory: return "メモリが足りません";
  }
  // Each enumerator returns above, so only a value outside the enum gets here, and its text then
  // has no reason in front.
  return "";
}

}  // namespace

std::string failure_text(Failure failure, const std::string& name, const std::string& detail) {
  std::string text = reason(failure);
  if (!name.empty()) text += ": " + name;
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

Failure input_failure(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:  // a folder on the way is a file
      return Failure::not_found;
    case EISDIR: return Failure::folder;
    case EACCES:
    case EPERM: return Failure::unreadable;
    default: return Failure::cannot_open;
  }
}

std::string output_failure_text(int error_number, const std::string& output, const std::string& folder) {
  const std::string detail = std::strerror(error_number);
  // A file of the job's own has no name the user would know, so the folder stands in for it.
  const std::string& named = output.empty() ? folder : output;
  switch (error_number) {
    case ENOSPC:
    case EDQUOT: return failure_text(Failure::disk_full, named, detail);
    // These concern the folder, so it is named even when an output name was given.
    case EROFS:
    case EACCES:
    case EPERM: return failure_text(Failure::output_unwritable, folder, detail);
    default:
      // A folder that takes no file at all (gone, or a file on the way) cannot be written.
      return failure_text(output.empty() ? Failure::output_unwritable : Failure::not_saved, named, detail);
  }
}

}  // namespace sheafly
