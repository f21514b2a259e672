// Sheafly's view of libqpdf: the two whole-file passes it is good at. qpdf's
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

/// The final form of a compressed file. `plain` is an unencrypted PDF; it is
/// written again with object streams and a cross-reference stream, every
/// stream Flate-compressed at the highest level; encrypted like its input
/// when `protection` is given. `progress`, when given, hears the share of the
/// work done, from 0 to 1, never backwards.
Bytes write_compact(const Bytes& plain, const Protection* protection,
                    const std::function<void(double)>& progress = {});

/// Writes the unencrypted PDF `plain` to `path` encrypted like the input of
/// `protection`, its streams as they are; its objects go into object streams
/// when `object_streams` is set.
void write_protected(const Bytes& plain, const Protection& protection, const std::string& path,
                     bool object_streams = false);

/// Whether qpdf opens the file with `password` (as typed, or in PDFDocEncoding).
bool opens_with(const std::string& path, const Password& password);

/// The encrypted PDF `data` written again decrypted, the streams as they are;
/// nothing when `password` does not open it. For passwords that MuPDF cannot
/// take: it compares an RC4 or AES-128 password only in PDFDocEncoding, where
/// Japanese has no characters, while such files are made with UTF-8 bytes.
std::optional<Bytes> decrypt(const unsigned char* data, std::size_t size, const Password& password);

/// A damaged file as qpdf's recovery reconstructs it, with its page count;
/// nothing when qpdf cannot make a file of it either. An encrypted file is
/// opened with `password` and stays encrypted as it was.
struct Rebuilt {
  Bytes bytes;
  int pages = 0;
};
std::optional<Rebuilt> rebuild(const unsigned char* data, std::size_t size, const Password& password = {});

}  // namespace sheafly::qpdf
