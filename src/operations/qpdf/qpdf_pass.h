// Sheafly's view of libqpdf: the whole-file passes it is good at. qpdf's
// own headers and exceptions stay inside this folder.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operations/error.h"
#include "operations/password.h"

class QPDF;

namespace sheafly::qpdf {

/// A failure reported by qpdf; `what()` is qpdf's own message.
class Error : public OperationError {
 public:
  using OperationError::OperationError;
};

using Bytes = std::vector<unsigned char>;

/// The encryption of an encrypted input, to be given to the files made from
/// it: the same handler, key length, permissions and passwords (and, where the
/// key depends on it, the same first file identifier). The input is opened
/// with its user or its owner password (empty when it has none); the owner
/// password need not be known.
class Protection {
 public:
  Protection(const std::string& path, const Password& password);
  ~Protection();
  Protection(const Protection&) = delete;
  Protection& operator=(const Protection&) = delete;

 private:
  friend class Writing;
  std::unique_ptr<QPDF> source_;
};

/// Writes the final form of a compressed file into the existing file
/// `out_path`. `plain` is a PDF file, encrypted under `scratch_key` when that
/// is given; it is written again with object streams and a cross-reference
/// stream, every stream Flate-compressed at the highest level, encrypted like
/// the input of `protection` when that is given, else not at all. Files are
/// read a piece at a time. `progress`, when given, hears the share of the work
/// done, from 0 to 1, never backwards; it may throw JobStopped, which ends the
/// write and passes as it is.
void write_compact(const std::string& plain, const Password& scratch_key, const Protection* protection,
                   const std::string& out_path, const std::function<void(double)>& progress = {});

/// Writes the PDF file `scratch`, encrypted under `scratch_key`, into the
/// existing file `out_path` encrypted like the input of `protection`, its
/// streams as they are and its other objects in object streams.
void write_protected(const std::string& scratch, const Password& scratch_key, const Protection& protection,
                     const std::string& out_path);
/// The same for the unencrypted PDF `plain` in memory, a small one, without
/// object streams.
void write_protected(const Bytes& plain, const Protection& protection, const std::string& out_path);

/// Whether qpdf opens the file with `password` (as typed, or in PDFDocEncoding).
bool opens_with(const std::string& path, const Password& password);

/// The encrypted PDF file `path` written again decrypted into memory, the
/// streams as they are; nothing when `password` does not open it. For
/// passwords that MuPDF cannot take: it compares an RC4 or AES-128 password
/// only in PDFDocEncoding, where Japanese has no characters, while such files
/// are made with UTF-8 bytes.
std::optional<Bytes> decrypt(const std::string& path, const Password& password);

/// A damaged file as qpdf's recovery reconstructs it, its page tree one flat
/// list of the pages found (pages whose object was lost left out), with their
/// count; nothing when qpdf cannot make a file of it either. An encrypted file
/// is opened with `password` and stays encrypted as it was.
struct Rebuilt {
  Bytes bytes;
  int pages = 0;
};
std::optional<Rebuilt> rebuild(const std::string& path, const Password& password = {});

}  // namespace sheafly::qpdf
