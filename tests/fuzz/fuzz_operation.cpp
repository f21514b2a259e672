// One fuzz case: the bytes become a PDF file on disk, one operation runs into a
// private output folder, and afterwards no temporary file may be left there.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_operation.h"
#include "operations/operations.h"

namespace {

struct Workspace {
  std::string root;
  std::string input;
  std::string out;
  Workspace() {
    char pattern[] = "/tmp/sheafly-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    root = pattern;
    input = root + "/in.pdf";
    out = root + "/out";
  }
};

const Workspace& workspace() {
  static const Workspace ws;
  return ws;
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Names in a folder that are temporary files of an unfinished save.
bool holds_temporary(const std::string& dir) {
  bool found = false;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(".sheafly-", 0) == 0) found = true;
      if (name != "." && name != ".." && e->d_type == DT_DIR && holds_temporary(dir + "/" + name))
        found = true;
    }
    closedir(d);
  }
  return found;
}

}  // namespace

namespace sheafly::fuzz {

void run_one(Op op, const std::uint8_t* data, std::size_t size) {
  const Workspace& ws = workspace();
  remove_tree(ws.out);
  mkdir(ws.out.c_str(), 0755);
  if (FILE* f = std::fopen(ws.input.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    std::abort();
  }

  try {
    switch (op) {
      case Op::merge:
        merge_pdfs({ws.input, ws.input}, nullptr, ws.out);
        break;
      case Op::split:
        split_pdf(ws.input, nullptr, ws.out);
        break;
      case Op::compress:
        compress_pdf(ws.input, nullptr, ws.out);
        break;
    }
  } catch (const OperationError&) {
    // A clear failure is a fine outcome; any other exception escapes and is a finding.
  }
  if (holds_temporary(ws.out)) {
    std::fprintf(stderr, "a temporary output file was left behind\n");
    std::abort();
  }
  remove_tree(ws.out);
}

}  // namespace sheafly::fuzz
