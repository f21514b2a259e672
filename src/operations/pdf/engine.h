// Sheafly's view of MuPDF: the few document operations it needs, as plain C++
// that throws. MuPDF's own headers and its setjmp-based error handling stay
// inside this folder.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operations/memory/large_buffer.h"
#include "operations/error.h"
#include "operations/input/input_file.h"
#include "operations/output/spill_file.h"
#include "operations/password.h"

struct fz_context;
struct fz_image;
struct fz_pixmap;
struct pdf_document;
struct pdf_obj;

namespace sheafly::pdf {

class SpilledStreams;
class NamedDestinations;

/// A failure reported by MuPDF; `what()` is MuPDF's own message. Met while
/// reading an input, it is damage in that input. MuPDF's failures to write an
/// output come as OutputError instead, and its running out of memory as
/// OutOfMemoryError.
class Error : public OperationError {
 public:
  using OperationError::OperationError;
};

/// The MuPDF context of the calling thread: a clone of the one base context
/// (which holds the locks), made on the thread that uses it and used only there.
class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  fz_context* raw() const { return ctx_; }
  /// How many warnings MuPDF has reported on this context so far.
  int warning_count();
  /// Takes back the warnings reported since the count was `count`: those of
  /// work whose warnings tell nothing about the input.
  void forget_warnings(int count);
  /// The errno of a failed write that MuPDF is about to report as its error
  /// (0: none); taking it clears it.
  void mark_output_failure(int error_number) { output_failure_ = error_number; }
  int take_output_failure() { return std::exchange(output_failure_, 0); }

 private:
  fz_context* ctx_;
  int warnings_ = 0;
  int output_failure_ = 0;  // errno of a failed write MuPDF is about to report
};

/// What compress needs to know about an image before deciding to decode it.
struct ImageInfo {
  int width = 0;
  int height = 0;
  bool is_jpeg = false;  ///< its filter chain ends in /DCTDecode
  /// Set when the stored bytes alone give the samples exactly (one filter, 8
  /// bits, no /Decode array, no parameters beyond a PNG predictor that matches
  /// the image): such an image is decoded without MuPDF.
  enum class Plain { none, jpeg, flate } plain = Plain::none;
  /// Of an image that may be re-encoded: 1 (grey), 3 (RGB) or 4 (CMYK), the
  /// components of its colour space (a palette's base), whose samples go into
  /// the JPEG without conversion; 0 for a JPEG 2000 image that names no colour
  /// space, which is taken only when it decodes to plain device grey or RGB.
  int components = 0;
  int predictor = 1;   ///< of a plain Flate image: 1 none, 10 and up PNG row filters
  std::size_t stored_size = 0; ///< bytes of the encoded stream as stored (its /Length)
  /// Re-encoding could change how it looks (stencil mask, colour-key mask, a
  /// bilevel image, JPX with its own alpha, filters and parameters that do not
  /// pair up plainly, colours that cannot be kept as they are, a decoded size
  /// beyond reason).
  bool must_keep = false;
  /// Its only filter is /DCTDecode, without decode parameters: its JPEG can be
  /// coded anew (same coefficients) while the dictionary stays as it is.
  bool lone_jpeg = false;
  /// Its filters are all lossless and its samples 8 bits without a palette or
  /// a /Decode array: decoded, its pixels are the stream's content, which the
  /// final write deflates anew.
  bool samples_are_content = false;
  /// The object number of its /SMask image (0: none), and whether that has
  /// a /Matte colour, which needs the two at the same size.
  int soft_mask = 0;
  bool soft_mask_matte = false;
  /// Its /Mask is an image (an explicit stencil mask).
  bool stencil_masked = false;
};

/// Decoded 8-bit pixels without alpha (grey, RGB or CMYK), held by MuPDF; used
/// and dropped on the thread that decoded them.
class Pixels {
 public:
  Pixels(Pixels&& other) noexcept;
  ~Pixels();
  int width() const;
  int height() const;
  int components() const;
  int stride() const;  ///< bytes from one row to the next
  const unsigned char* samples() const;

 private:
  friend class Image;
  Pixels(Context& ctx, fz_pixmap* pixmap) : ctx_(&ctx), pixmap_(pixmap) {}
  Context* ctx_;
  fz_pixmap* pixmap_;
};

/// A loaded image. Made and dropped on the thread of its document; decoding
/// (`samples`) may run on any thread with that thread's own Context.
class Image {
 public:
  Image(Image&& other) noexcept;
  ~Image();
  /// The pixels as MuPDF decodes them (/Decode applied, a palette expanded into
  /// its base, 1 to 16 bits scaled to 8), without any colour conversion; or
  /// nothing unless they come out undamaged (MuPDF warns when it fills in),
  /// without alpha, with `components` in a space of that kind (0: in plain
  /// device grey or RGB).
  std::optional<Pixels> samples(Context& ctx, int components) const;

 private:
  friend class Document;
  Image(Context& owner, fz_image* image) : owner_(&owner), image_(image) {}
  Context* owner_;
  fz_image* image_;
};

/// An image's stream as stored in the file (still encoded): a view of the
/// document's own file bytes when the stream lies there as it is, else a copy.
/// A view is valid while its document is.
class StoredBytes {
 public:
  StoredBytes() = default;
  StoredBytes(const unsigned char* file_bytes, std::size_t size) : view_(file_bytes), size_(size) {}
  explicit StoredBytes(std::vector<unsigned char> copy) : copy_(std::move(copy)), size_(copy_.size()) {}
  const unsigned char* data() const { return view_ ? view_ : copy_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { *this = StoredBytes(); }

 private:
  const unsigned char* view_ = nullptr;
  std::vector<unsigned char> copy_;
  std::size_t size_ = 0;
};

/// The SHA-256 of `size` bytes: two streams with the same digest hold the
/// same bytes, without either being kept to compare.
std::array<unsigned char, 32> content_digest(const unsigned char* data, std::size_t size);

/// A file's bytes held in memory (a file rebuilt by qpdf).
struct FileBytes {
  LargeBuffer data;
  std::size_t size = 0;
};

class Document {
 public:
  /// Opens the file, which MuPDF then reads a piece at a time as it needs it,
  /// never the whole of it at once, with `password` (its user or its owner
  /// password) when it needs one. Fails with InputError for a file that
  /// cannot be opened (not found, a folder, not readable, not a regular file:
  /// refused without blocking on it), PasswordNeededError or
  /// WrongPasswordError, else with MuPDF's message.
  static Document open(Context& ctx, const std::string& path, const Password& password = {});
  /// The same for a file already in memory; `name` is for messages.
  static Document open_bytes(Context& ctx, FileBytes bytes, const std::string& name,
                             const Password& password = {});
  /// A new document without pages.
  static Document create(Context& ctx);

  Document(Document&& other) noexcept;
  ~Document();

  int page_count();
  /// Whether MuPDF had to reconstruct the file's structure to open it.
  bool was_repaired();
  /// Whether the file is encrypted (it may still open without a password).
  bool is_encrypted();
  /// For a document opened from a decrypted copy of an encrypted file, so
  /// that is_encrypted() tells what the file is.
  void mark_decrypted_copy() { decrypted_copy_ = true; }
  /// The pages found by walking the page tree (page_count() is only the
  /// /Count it states). Fails on a node that is neither a page nor a page
  /// tree node, a broken one included, and on a loop.
  int pages_in_tree();
  /// Builds MuPDF's page index, so that looking up page i no longer walks the
  /// page tree (which is a flat list of thousands in many files). Only for a
  /// document whose page tree is not changed afterwards; fails unless the
  /// tree holds as many pages as it counts.
  void index_pages();

  /// Appends every page of `src`, in order; objects shared between its pages
  /// are copied once. `after_page` hears how many pages are copied so far,
  /// between MuPDF's calls: it may throw (a stop), which ends the copy.
  void append_all_pages(Document& src, const std::function<void(int copied)>& after_page = {});
  /// Appends page `index` of `src`, keeping of its resources only those that
  /// something drawn on the page names (for a document of this page alone).
  void append_page(Document& src, int index);

  /// Saves with MuPDF's default write options into the existing file `path`;
  /// encrypted with AES-256 under `scratch_key` when it is given (a file on
  /// its way to its input's encryption, never written decrypted).
  void save(const std::string& path, const Password& scratch_key = {});
  /// Saves an unencrypted document with its objects in deflated object
  /// streams and a cross-reference stream; streams stay as they are stored.
  /// `between` runs before each object, between MuPDF's calls: it may throw
  /// (a stop), which ends the write.
  void save_with_object_streams(const std::string& path, const std::function<void()>& between = {});
  /// The same into memory, for a small unencrypted document, with objects
  /// nothing refers to left out and streams stored without a filter deflated:
  /// written to a file with one call, it spares the many small writes and
  /// position queries of a file output.
  std::vector<unsigned char> save_to_memory();
  /// Writes the document in its most compact lossless form into the existing
  /// file `path`: equal objects merged, unused ones left out (and page
  /// content entries that are not streams, lost in a damaged file), every stream
  /// that only lossless filters encode deflated anew where that is smaller,
  /// the other objects in object streams; unencrypted (for an unencrypted
  /// document: what a protected input holds is never written decrypted). Content streams are
  /// never rewritten. `progress` hears the share written, from 0 to 1, after
  /// each object and between MuPDF's calls: it may throw (a stop), which ends
  /// the write.
  void save_compact(const std::string& path, const std::function<void(double)>& progress = {});

  /// Drops what no reader draws: page thumbnails and the private editing
  /// data of page-piece dictionaries (/PieceInfo of the catalog, the pages
  /// and forms). For a smaller copy; the input stays as it is.
  void drop_unshown_data();

  /// From now on the streams this document is given (images replaced, pages
  /// appended) wait in `file`, which outlives the document, not in memory.
  void keep_streams_in(SpillFile& file);
  /// Writes the document with equal objects merged, unused ones dropped and
  /// page content entries that are not streams left out (as save_compact
  /// does) into the existing file `path`, encrypted with AES-256 under
  /// `scratch_key`; streams stay as they are stored. The first half of an
  /// encrypted document's compact save, which qpdf finishes.
  void save_compact_encrypted(const std::string& path, const Password& scratch_key);
  /// Streams given from now on stay in memory: those of a protected input
  /// are never written decrypted. Those already in the spill file stay there.
  void stop_spilling();

  /// Object numbers of the image XObjects page `index` uses, including those
  /// inside nested form XObjects, each once, in the order first met.
  std::vector<int> page_image_numbers(int index);
  ImageInfo image_info(int num);
  /// How sharply each of `images` is shown: the lowest pixels per inch at
  /// which any page draws it (in the coarser of its two directions), through
  /// the page's content, forms, soft-mask groups and annotation appearances.
  /// Lists only images that some page draws and no pattern tile or Type 3
  /// glyph may draw; none at all when a page cannot be run through or an image
  /// drawn cannot be traced to its object. `between_pages` runs before each
  /// page: it may throw (a stop).
  std::map<int, double> shown_resolutions(const std::vector<int>& images,
                                          const std::function<void()>& between_pages = {});
  /// Object numbers of the soft masks and explicit masks that `images` point to.
  std::vector<int> mask_numbers(const std::vector<int>& images);
  Image load_image(int num);
  /// The image's stream as stored in the file (still encoded).
  StoredBytes stored_bytes(int num);
  /// Stores `jpeg` (of `components` per pixel) as the stream of image `num`
  /// with a matching dictionary: DCTDecode, 8 bits, no /Decode, and the colour
  /// space its samples were decoded in (its own, a palette's base, or device
  /// grey or RGB for a JPEG 2000 image that named none). All or nothing: on
  /// failure the image is put back as it was and the failure is thrown.
  void replace_with_jpeg(int num, const std::vector<unsigned char>& jpeg, int width, int height,
                         int components);
  /// The same for `deflated` 8-bit samples in zlib's format, FlateDecode.
  void replace_with_flate(int num, const std::vector<unsigned char>& deflated, int width, int height,
                          int components);
  /// Stores `bytes` as the stream of object `num`, still encoded by the same
  /// filters: its dictionary stays as it is but for /Length.
  void replace_encoded_stream(int num, const std::vector<unsigned char>& bytes);

 private:
  Document(Context& ctx, pdf_document* doc, FileBytes bytes = {}, InputFile file = {});
  void unlock(const std::string& path, const Password& password);
  /// Where stream `num` lies in the file bytes, if it is stored there
  /// unencrypted and unchanged, with the /Length its dictionary gives.
  std::optional<std::pair<std::size_t, std::size_t>> stream_in_file(int num);
  /// Stores `size` bytes as the stream of `num` as it is encoded, in the spill
  /// file when there is one; the dictionary is the caller's to change but for
  /// /Length.
  void store_stream(int num, const unsigned char* data, std::size_t size);
  /// replace_with_jpeg and replace_with_flate: `bytes` under `filter`.
  void replace_samples(int num, const std::vector<unsigned char>& bytes, int width, int height, int components,
                       pdf_obj* filter);
  NamedDestinations& named_destinations();
  Context* ctx_;
  pdf_document* doc_;
  FileBytes bytes_;  // the bytes of a document opened from memory, which MuPDF reads without copying
  InputFile file_;   // the file MuPDF reads, closed after the document
  std::unique_ptr<SpilledStreams> spilled_;  // streams kept in a spill file, if any
  std::unique_ptr<NamedDestinations> named_dests_;  // made when pages are first copied from here
  bool pages_indexed_ = false;
  bool decrypted_copy_ = false;
};

}  // namespace sheafly::pdf
