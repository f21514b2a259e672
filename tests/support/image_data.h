// Pixel content and encodings for test images: smooth, photo-like samples that
// JPEG really shrinks, and the byte streams a PDF image object stores.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sheafly::test {

/// Interleaved 8-bit samples, `components` per pixel: gradients, a soft ripple
/// and a little noise (amplitude `noise`), different for each `seed`.
std::string smooth_samples(int width, int height, int components, unsigned seed, int noise = 6);

/// Interleaved 8-bit samples of a chart or screenshot: large rectangles in a
/// few flat colours with hard edges, which Flate stores in fewer bytes than JPEG.
std::string flat_samples(int width, int height, int components, unsigned seed);

/// Interleaved 8-bit samples of a soft wave across the image, every row alike:
/// smooth enough for a faithful JPEG, yet Flate stores it in fewer bytes still.
std::string wave_samples(int width, int height, int components);

/// 1-bit rows (padded to whole bytes, 1 = white / not painted): a disc pattern.
std::string bilevel_samples(int width, int height, unsigned seed);

/// 8-bit samples repacked at `bits` per sample (2, 4: the high bits; 16: each
/// value twice), rows padded to whole bytes.
std::string pack_samples(const std::string& samples, int width, int height, int components, int bits);

/// zlib stream as FlateDecode expects it; level 0 stores the data uncompressed.
std::string flate(const std::string& data, int level = 6);

/// Baseline JPEG of 8-bit samples (1, 3 or 4 components), 4:2:0 for colour;
/// CMYK as libjpeg-turbo writes it (YCCK with Adobe's marker, not inverted).
std::string jpeg(const std::string& samples, int width, int height, int components, int quality);

/// The JPEG as libjpeg-turbo's own jpegtran writes it with `options`
/// ({"-optimize", "-copy", "all"}: the same coefficients and markers, with
/// Huffman tables fitted to them).
std::string jpegtran(const std::vector<std::string>& options, const std::string& jpeg_bytes);

/// A lossless JPEG 2000 file (JP2 boxes) of 8-bit samples; with `alpha` the
/// last component is marked as opacity.
std::string jpeg2000(const std::string& samples, int width, int height, int components, bool alpha);

/// The same JPEG grown to exactly `size` bytes by a comment segment after SOI.
/// Throws when the JPEG is already larger than `size` - 4.
std::string pad_jpeg(const std::string& jpeg_bytes, std::size_t size);

/// The JPEG grown by a comment segment of noise, then deflated, so that the
/// zlib stream is exactly `size` bytes. Throws when no padding reaches it.
std::string flate_padded_jpeg(const std::string& jpeg_bytes, std::size_t size);

}  // namespace sheafly::test
