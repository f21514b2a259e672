#include "operations/qpdf/qpdf_pass.h"

// qpdf 11 API without the old PointerHolder compatibility.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <memory>

namespace sheafly::qpdf {
namespace {

// qpdf reads from memory without copying; warnings are ours to judge, not
// qpdf's to print.
void open_in_memory(QPDF& pdf, const char* description, const unsigned char* data, std::size_t size) {
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile(description, reinterpret_cast<const char*>(data), size);
}

Bytes written_bytes(QPDFWriter& writer) {
  std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
  const unsigned char* data = buffer->getBuffer();
  return Bytes(data, data + buffer->getSize());
}

}  // namespace

Bytes write_compact(const Bytes& plain, const unsigned char* original, std::size_t original_size) {
  try {
    QPDF source;
    open_in_memory(source, "compressed document", plain.data(), plain.size());
    QPDF encryption;
    if (original) open_in_memory(encryption, "original document", original, original_size);

    Pl_Flate::setCompressionLevel(9);
    QPDFWriter writer(source);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    writer.setDecodeLevel(qpdf_dl_generalized);
    writer.setRecompressFlate(true);
    if (original && encryption.isEncrypted())
      writer.copyEncryptionParameters(encryption);
    else
      writer.setPreserveEncryption(false);
    writer.write();
    return written_bytes(writer);
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

std::optional<Rebuilt> rebuild(const unsigned char* data, std::size_t size) {
  try {
    QPDF damaged;
    damaged.setAttemptRecovery(true);
    open_in_memory(damaged, "damaged document", data, size);
    Rebuilt rebuilt;
    rebuilt.pages = static_cast<int>(QPDFPageDocumentHelper(damaged).getAllPages().size());
    // The streams stay as stored: only the file's structure is rebuilt.
    QPDFWriter writer(damaged);
    writer.setOutputMemory();
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    rebuilt.bytes = written_bytes(writer);
    return rebuilt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sheafly::qpdf
