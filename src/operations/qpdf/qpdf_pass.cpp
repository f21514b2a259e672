#include "operations/qpdf/qpdf_pass.h"

#include "operations/input/input_file.h"

// qpdf 11 API without the old PointerHolder compatibility.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "operations/codecs/deflate_levels.h"
#include "operations/codecs/lossless_filters.h"
#include "operations/codecs/thread_compressor.h"
#include "operations/output/output_file.h"
#include "operations/work_pool.h"

namespace sheafly::qpdf {
namespace {

// zlib's level for what qpdf deflates itself (object streams; streams in
// other lossless filters) is one setting for the whole process, read by every
// Pl_Flate on any thread, and the window's password checks run qpdf on threads
// of their own. It is set once, here, while the library loads: before main,
// so before any thread starts. Every write then uses it; the compact write of
// a protected input is the one that deflates much.
[[maybe_unused]] const bool flate_level_set = [] {
  Pl_Flate::setCompressionLevel(9);
  return true;
}();

// qpdf reads the file a piece at a time as it needs it; warnings are ours to
// judge, not qpdf's to print.
void open_file(QPDF& pdf, const std::string& path, const char* password = nullptr) {
  pdf.setSuppressWarnings(true);
  InputFile file = open_input_file(path);
  pdf.processFile(path.c_str(), file.release(), true, password);
}

// An encrypted file opened with the password as typed (UTF-8), and else, for
// RC4 and AES-128 files whose passwords are in PDFDocEncoding, as that
// encoding has it (qpdf itself compares bytes). `open` takes a fresh QPDF and
// the password to try.
template <typename Open>
std::unique_ptr<QPDF> open_with_password(const Password& password, Open open) {
  auto attempt = [&](const char* candidate) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    open(*pdf, candidate);
    return pdf;
  };
  try {
    return attempt(password.c_str());
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() != qpdf_e_password || password.empty()) throw;
    std::string in_pdf_doc;
    if (!QUtil::utf8_to_pdf_doc(password.c_str(), in_pdf_doc) || in_pdf_doc == password.c_str()) throw;
    struct Wipe {
      std::string& text;
      ~Wipe() { explicit_bzero(text.data(), text.size()); }
    } wipe{in_pdf_doc};
    return attempt(in_pdf_doc.c_str());
  }
}

std::unique_ptr<QPDF> open_file(const std::string& path, const Password& password) {
  return open_with_password(password, [&](QPDF& pdf, const char* candidate) { open_file(pdf, path, candidate); });
}

Bytes written_bytes(QPDFWriter& writer) {
  std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
  const unsigned char* data = buffer->getBuffer();
  return Bytes(data, data + buffer->getSize());
}

// The end of qpdf's writer: the existing file `path`, written from its start
// in large pieces, with the system's message when a write fails.
class FileWriter : public Pipeline {
 public:
  explicit FileWriter(const std::string& path)
      : Pipeline("output file", nullptr), path_(path),
        fd_(open_emptied(path, O_NOFOLLOW)) {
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
  [[noreturn]] void fail(int err) { throw OutputError(err, std::string(std::strerror(err)) + ": " + path_); }
  void flush() {
    write_out(pending_.data(), pending_.size());
    pending_.clear();
  }
  void write_out(const unsigned char* data, std::size_t size) {
    if (const int err = write_all_bytes(fd_, data, size)) fail(err);
  }
  std::string path_;
  int fd_;
  std::vector<unsigned char> pending_;
};

// The page tree of a rebuilt file, made one flat list of the pages qpdf finds,
// each holding what it inherited, and counted right (a damaged file's /Count
// may say otherwise). A page whose object was lost (in a damaged object
// stream) qpdf keeps as a null; there is nothing of it to show, so it goes.
// Returns the pages left.
int flatten_page_tree(QPDF& pdf) {
  QPDFPageDocumentHelper(pdf).pushInheritedAttributesToPage();
  std::vector<QPDFObjectHandle> kept;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
    if (page.getObjectHandle().isDictionary()) kept.push_back(page.getObjectHandle());
  QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
  for (QPDFObjectHandle& page : kept) page.replaceKey("/Parent", tree);
  tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kept));
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kept.size())));
  pdf.updateAllPagesCache();
  return static_cast<int>(kept.size());
}

bool lossless_filter(QPDFObjectHandle name) {
  return name.isName() && is_lossless_filter(std::string_view(name.getName()).substr(1));
}

// Whether undoing every filter of the stream gives its content exactly.
bool only_lossless_filters(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isNull()) return true;
  if (filter.isName()) return lossless_filter(filter);
  if (!filter.isArray()) return false;
  for (QPDFObjectHandle item : filter.getArrayAsVector())
    if (!lossless_filter(item)) return false;
  return true;
}

// One stream to deflate anew: its content, read on the calling thread (qpdf is
// not to be shared between threads), and the result of a worker.
struct DeflateJob {
  QPDFObjectHandle stream;
  std::shared_ptr<Buffer> content;
  long long stored_size = 0;
  std::string deflated;  // empty when it does not pay
};

void deflate_on_workers(std::vector<DeflateJob>& jobs, int level, WorkPool& pool) {
  std::atomic<std::size_t> next{0};
  pool.run_in_parallel([&] {
    libdeflate_compressor* compressor = thread_compressor(level);
    if (!compressor) return;  // the streams stay as they are
    for (std::size_t i; (i = next++) < jobs.size();) {
      DeflateJob& job = jobs[i];
      std::string out(libdeflate_zlib_compress_bound(compressor, job.content->getSize()), '\0');
      const std::size_t size = libdeflate_zlib_compress(compressor, job.content->getBuffer(),
                                                        job.content->getSize(), out.data(), out.size());
      if (size == 0 || static_cast<long long>(size) >= job.stored_size) continue;
      out.resize(size);
      job.deflated = std::move(out);
    }
  });
}

// Deflating the streams takes this share of write_compact's time, writing the
// file (object streams deflated by zlib) the rest.
constexpr double DEFLATE_SHARE = 0.6;

// Every stream that only lossless filters encode deflated anew by libdeflate,
// whose encoder finds shorter codes than zlib's at its highest level; kept
// only where that is smaller than the stream as stored. `progress` hears the
// share of the objects done.
void deflate_streams(QPDF& pdf, WorkPool& pool, const std::function<void(double)>& progress) {
  std::vector<DeflateJob> jobs;
  std::size_t batch_bytes = 0;
  std::size_t done_bytes = 0;
  auto finish_batch = [&] {
    deflate_on_workers(jobs, final_deflate_level(done_bytes), pool);
    done_bytes += batch_bytes;
    for (DeflateJob& job : jobs)
      if (!job.deflated.empty())
        job.stream.replaceStreamData(job.deflated, QPDFObjectHandle::newName("/FlateDecode"),
                                     QPDFObjectHandle::newNull());
    jobs.clear();
    batch_bytes = 0;
  };
  std::vector<QPDFObjectHandle> objects = pdf.getAllObjects();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    QPDFObjectHandle& stream = objects[i];
    if (!stream.isStream()) continue;
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle length = dict.getKey("/Length");
    if (!only_lossless_filters(dict) || !length.isInteger()) continue;
    try {
      // "Specialized" adds RunLengthDecode, lossless too, to the general filters.
      jobs.push_back({stream, stream.getStreamData(qpdf_dl_specialized), length.getIntValue(), {}});
    } catch (const std::exception&) {
      continue;  // data that cannot be decoded stays as it is
    }
    batch_bytes += jobs.back().content->getSize();
    if (batch_bytes >= DEFLATE_BATCH_BYTES) {
      finish_batch();
      if (progress) progress(static_cast<double>(i + 1) / objects.size());
    }
  }
  finish_batch();
}

}  // namespace

// The one place that gives a writer the encryption of a Protection.
class Writing {
 public:
  static void protect(QPDFWriter& writer, const Protection* protection) {
    if (protection && protection->source_->isEncrypted())
      writer.copyEncryptionParameters(*protection->source_);
    else
      writer.setPreserveEncryption(false);
  }
};

Protection::Protection(const std::string& path, const Password& password) {
  try {
    source_ = open_file(path, password);
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

Protection::~Protection() = default;

void write_compact(const std::string& plain, const Password& scratch_key, const Protection* protection,
                   const std::string& out_path, const std::function<void(double)>& progress) {
  try {
    QPDF source;
    open_file(source, plain, scratch_key.c_str());

    WorkPool pool;  // for every batch of the write
    deflate_streams(source, pool, [&](double done) {
      if (progress) progress(done * DEFLATE_SHARE);
    });
    QPDFWriter writer(source);
    FileWriter file(out_path);
    writer.setOutputPipeline(&file);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    writer.setDecodeLevel(qpdf_dl_generalized);
    // Flate streams are as small as libdeflate makes them; the rest (object
    // streams, streams in other lossless filters) qpdf deflates with zlib.
    writer.setRecompressFlate(false);
    Writing::protect(writer, protection);
    if (progress)
      writer.registerProgressReporter(std::make_shared<QPDFWriter::FunctionProgressReporter>(
          [&](int percent) { progress(DEFLATE_SHARE + (1 - DEFLATE_SHARE) * percent / 100.0); }));
    writer.write();
    file.close();
  } catch (const OperationError&) {
    throw;  // ours: a failed write, a stop, qpdf's own already turned into Error
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

namespace {

void write_encrypted(QPDF& source, const Protection& protection, const std::string& out_path,
                     bool object_streams) {
  QPDFWriter writer(source);
  FileWriter file(out_path);
  writer.setOutputPipeline(&file);
  writer.setDecodeLevel(qpdf_dl_none);  // streams stay as they were written
  if (object_streams) writer.setObjectStreamMode(qpdf_o_generate);
  Writing::protect(writer, &protection);
  writer.write();
  file.close();
}

}  // namespace

void write_protected(const std::string& scratch, const Password& scratch_key, const Protection& protection,
                     const std::string& out_path) {
  try {
    QPDF source;
    open_file(source, scratch, scratch_key.c_str());
    write_encrypted(source, protection, out_path, true);
  } catch (const OperationError&) {
    throw;  // ours: a failed write, qpdf's own already turned into Error
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

void write_protected(const Bytes& plain, const Protection& protection, const std::string& out_path) {
  try {
    QPDF source;
    source.setSuppressWarnings(true);
    source.processMemoryFile("new document", reinterpret_cast<const char*>(plain.data()), plain.size());
    write_encrypted(source, protection, out_path, false);
  } catch (const OperationError&) {
    throw;  // ours: a failed write, qpdf's own already turned into Error
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

bool opens_with(const std::string& path, const Password& password) {
  try {
    open_file(path, password);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<Bytes> decrypt(const std::string& path, const Password& password) {
  try {
    std::unique_ptr<QPDF> pdf = open_file(path, password);
    QPDFWriter writer(*pdf);
    writer.setOutputMemory();
    writer.setPreserveEncryption(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    return written_bytes(writer);
  } catch (const std::bad_alloc&) {
    throw;  // no sign that the file is damaged or the password wrong
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Rebuilt> rebuild(const std::string& path, const Password& password) {
  try {
    std::unique_ptr<QPDF> pdf = open_with_password(password, [&](QPDF& damaged, const char* candidate) {
      damaged.setAttemptRecovery(true);
      open_file(damaged, path, candidate);
    });
    QPDF& damaged = *pdf;
    Rebuilt rebuilt;
    rebuilt.pages = flatten_page_tree(damaged);
    // The streams stay as stored: only the file's structure is rebuilt, every
    // object on its own (an object stream of a damaged file may come out
    // naming objects it lost, which MuPDF then cannot find).
    QPDFWriter writer(damaged);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    rebuilt.bytes = written_bytes(writer);
    return rebuilt;
  } catch (const std::bad_alloc&) {
    throw;  // no sign that the file is damaged or the password wrong
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sheafly::qpdf
