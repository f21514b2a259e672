#include "operations/qpdf/qpdf_pass.h"

#include "operations/input/input_file.h"

// qpdf 11 API without the old PointerHolder compatibility.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>


namespace sheafly::qpdf {
namespace {

// qpdf reads the file a piece at a time as it needs it; warnings are ours to
// judge, not qpdf's to print.
void open_file(QPDF& pdf, const std::string& path) {
  pdf.setSuppressWarnings(true);
  InputFile file = open_input_file(path);
  pdf.processFile(path.c_str(), file.release(), true);
}

// The end of qpdf's writer: the existing file `path`, written from its start
// in large pieces, with the system's message when a write fails.
class FileWriter : public Pipeline {
 public:
  explicit FileWriter(const std::string& path)
      : Pipeline("output file", nullptr), path_(path),
        fd_(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)) {
    if (fd_ < 0) fail(errno);
    pending_.reserve(BUFFER);
  }
  ~FileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void write(unsigned char const* data, size_t size) override {
    if (pending_.size() + size > BUFFER) flush();
    if (size >= BUFFER)
      write_out(data, size);
    else
      pending_.insert(pending_.end(), data, data + size);
  }
  // qpdf calls this at the end of each stretch it writes, not only at the end.
  void finish() override { flush(); }
  void close() {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
  }

 private:
  static constexpr std::size_t BUFFER = 1 << 20;
  [[noreturn]] void fail(int err) { throw Error(std::string(std::strerror(err)) + ": " + path_); }
  void flush() {
    write_out(pending_.data(), pending_.size());
    pending_.clear();
  }
  void write_out(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(n < 0 ? errno : ENOSPC);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  std::string path_;
  int fd_;
  std::vector<unsigned char> pending_;
};

}  // namespace

void write_encrypted_like(const std::string& plain, const std::string& original, const std::string& out_path,
                          const std::function<void(double)>& progress) {
  try {
    QPDF source;
    open_file(source, plain);
    QPDF encryption;
    open_file(encryption, original);
    QPDFWriter writer(source);
    FileWriter file(out_path);
    writer.setOutputPipeline(&file);
    // Only encrypted on the way: object streams and stream data as they are.
    writer.setObjectStreamMode(qpdf_o_preserve);
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.copyEncryptionParameters(encryption);
    if (progress)
      writer.registerProgressReporter(std::make_shared<QPDFWriter::FunctionProgressReporter>(
          [&](int percent) { progress(percent / 100.0); }));
    writer.write();
    file.close();
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

std::optional<Rebuilt> rebuild(const std::string& path) {
  try {
    QPDF damaged;
    damaged.setAttemptRecovery(true);
    open_file(damaged, path);
    Rebuilt rebuilt;
    rebuilt.pages = static_cast<int>(QPDFPageDocumentHelper(damaged).getAllPages().size());
    // The streams stay as stored: only the file's structure is rebuilt.
    QPDFWriter writer(damaged);
    writer.setOutputMemory();
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    const unsigned char* data = buffer->getBuffer();
    rebuilt.bytes.assign(data, data + buffer->getSize());
    return rebuilt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sheafly::qpdf
