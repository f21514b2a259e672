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

// A page's content array may name objects that are not streams (lost in a
// damaged file: readers skip them). Written out in a sound file they would be
// errors, so they are left out; they drew nothing.
void drop_lost_content(QPDF& pdf) {
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle dict = page.getObjectHandle();
    QPDFObjectHandle contents = dict.getKey("/Contents");
    if (!contents.isArray()) continue;
    std::vector<QPDFObjectHandle> streams;
    for (QPDFObjectHandle& item : contents.getArrayAsVector())
      if (item.isStream()) streams.push_back(item);
    if (streams.size() == static_cast<std::size_t>(contents.getArrayNItems())) continue;
    if (streams.empty())
      dict.removeKey("/Contents");
    else
      dict.replaceKey("/Contents", QPDFObjectHandle::newArray(streams));
  }
}

}  // namespace

Bytes write_compact(const Bytes& plain, const unsigned char* original, std::size_t original_size) {
  try {
    QPDF source;
    open_in_memory(source, "compressed document", plain.data(), plain.size());
    QPDF encryption;
    if (original) open_in_memory(encryption, "original document", original, original_size);

    drop_lost_content(source);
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
