#include "operations/compress_image_job.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <libdeflate.h>

#include "operations/codecs/deflate_size.h"
#include "operations/codecs/flate_image.h"
#include "operations/codecs/image_kind.h"
#include "operations/codecs/jpeg_codec.h"
#include "operations/codecs/jpeg_recode.h"
#include "operations/codecs/resample.h"
#include "operations/codecs/thread_compressor.h"
#include "operations/memory/large_buffer.h"
#include "operations/memory/scratch_buffer.h"

namespace sheafly {
namespace {

// A photograph is encoded at the ordinary quality: JPEG smooths its grain
// and texture without visible harm. Graphics take the first of the qualities
// whose JPEG leaves their edges and flat colour as they were, or stay as they
// are; each step is tried only while the JPEG stays below what it replaces.
constexpr int PHOTOGRAPH_QUALITY = 55;
constexpr int GRAPHICS_QUALITIES[] = {55, 75, 88};
// After a job expected to hold this much, what malloc kept of its memory is
// handed back too: freed blocks of a large image would otherwise stay with
// the worker's heap, outside the budget, beside the next large image on the
// other worker. Small jobs reuse what they free.
constexpr std::size_t HAND_BACK_AFTER = std::size_t{64} << 20;
// A re-encoded JPEG this much smaller than the stored one leaves nothing for
// a lossless rewrite of it to win (that gains an eighth at most).
constexpr double REWRITE_CANNOT_WIN = 0.75;

// The stored JPEG with its coding rewritten, where that is smaller and
// decodes to the same pixels.
void rewrite_losslessly(ImageJob& job) {
  if (std::optional<std::vector<unsigned char>> smaller =
          smaller_lossless_jpeg(job.stored.data(), job.stored.size(), job.stop)) {
    job.lossless = std::move(*smaller);
    job.lossless_size = std::min(job.lossless_size, job.lossless.size());
  }
}

// The final write deflates a losslessly stored image's content anew, which
// can come out smaller than both the stored stream and the JPEG: then the
// image stays lossless.
void weigh_against_deflate(ImageJob& job, const unsigned char* content, std::size_t size) {
  if (job.jpeg.empty() || job.jpeg.size() >= job.lossless_size) return;
  if (!deflates_below(content, size, job.jpeg.size() + 1, job.stop)) return;
  job.lossless_size = job.jpeg.size();  // deflated it is no larger than the JPEG
}

bool stopped(const ImageJob& job) { return job.stop && job.stop->requested(); }

// The JPEG an image of these `graphics` tiles takes: a photograph's at the
// ordinary quality, graphics' at the first quality `faithful` accepts; nothing
// once a coding is no smaller than `limit` (a higher quality only grows) or
// the job is stopped.
template <typename Encode, typename Faithful>
std::vector<unsigned char> chosen_jpeg(const ImageJob& job, const GraphicTiles& graphics, const Encode& encode,
                                       const Faithful& faithful, std::size_t limit) {
  if (stopped(job)) return {};
  if (graphics.photograph()) {
    std::vector<unsigned char> jpeg = encode(PHOTOGRAPH_QUALITY);
    if (jpeg.size() >= limit || stopped(job)) jpeg.clear();
    return jpeg;
  }
  for (int quality : GRAPHICS_QUALITIES) {
    if (stopped(job)) break;
    std::vector<unsigned char> jpeg = encode(quality);
    if (jpeg.empty() || jpeg.size() >= limit || stopped(job)) break;
    if (faithful(jpeg)) return jpeg;
  }
  return {};
}

// `size` bytes in zlib's format, as the final write would deflate them; empty
// when libdeflate fails.
std::vector<unsigned char> zlib_deflated(const unsigned char* data, std::size_t size) {
  libdeflate_compressor* compressor = thread_compressor(9);
  if (!compressor) return {};
  std::vector<unsigned char> out(libdeflate_zlib_compress_bound(compressor, size));
  out.resize(libdeflate_zlib_compress(compressor, data, size, out.data(), out.size()));
  return out;
}

// `samples` (8-bit, rows `stride` apart) shrunk to the job's target size and
// encoded as its kind decides (graphics that no JPEG keeps clean deflated),
// its soft mask shrunk alike and deflated. Leaves job.jpeg and job.flate
// empty where that fails or saves nothing; job.width and job.height become
// the target's only with a JPEG.
void encode_resampled(ImageJob& job, const unsigned char* samples, int stride, int components,
                      pdf::Context& ctx) {
  const int width = job.target_width, height = job.target_height;
  const std::vector<unsigned char> shrunk =
      area_average(samples, job.width, job.height, stride, components, width, height, job.stop);
  const int row = width * components;
  const GraphicTiles graphics(shrunk.data(), row, width, height, components, job.stop);
  std::vector<unsigned char> jpeg = chosen_jpeg(
      job, graphics,
      [&](int quality) { return encode_jpeg(shrunk.data(), width, height, row, components, quality, job.stop); },
      [&](const std::vector<unsigned char>& candidate) {
        return jpeg_is_faithful(candidate, shrunk.data(), width, height, row, components, graphics, job.stop);
      },
      job.lossless_size);
  std::vector<unsigned char> flate;
  if (jpeg.empty() && !stopped(job)) {
    flate = zlib_deflated(shrunk.data(), shrunk.size());
    if (flate.empty() || flate.size() >= job.lossless_size) return;
  }
  if (jpeg.empty() && flate.empty()) return;
  if (job.mask_image) {
    std::optional<pdf::Pixels> mask = job.mask_image->samples(ctx, 1);
    if (!mask) return;
    const std::vector<unsigned char> shrunk_mask =
        area_average(mask->samples(), mask->width(), mask->height(), mask->stride(), 1, width, height, job.stop);
    job.mask_deflated = zlib_deflated(shrunk_mask.data(), shrunk_mask.size());
    if (job.mask_deflated.empty()) return;
  }
  job.components = components;
  if (jpeg.empty()) {
    job.flate = std::move(flate);
    return;
  }
  job.jpeg = std::move(jpeg);
  job.jpeg_shrunk = true;
  job.width = width;
  job.height = height;
}

// The image decoded whole and shrunk to the job's target size.
void encode_shrunk(ImageJob& job) {
  pdf::Context ctx;
  if (job.plain == pdf::ImageInfo::Plain::flate) {
    const unsigned char* samples = decode_flate_samples(job.stored.data(), job.stored.size(), job.width,
                                                        job.height, job.components, job.predictor, job.stop);
    encode_resampled(job, samples, job.width * job.components, job.components, ctx);
  } else if (std::optional<pdf::Pixels> pixels = job.image->samples(ctx, job.components)) {
    job.width = pixels->width();
    job.height = pixels->height();
    encode_resampled(job, pixels->samples(), pixels->stride(), pixels->components(), ctx);
  }
}

}  // namespace

// What the codecs kept on the thread goes with the job: between jobs a
// worker holds nothing beyond the decode budget.
void encode_image(ImageJob& job) {
  struct ReleaseScratch {
    const ImageJob& job;
    ~ReleaseScratch() {
      ScratchBuffer::release_all();
      if (job.decode_bytes >= HAND_BACK_AFTER) return_freed_memory();
    }
  } release{job};
  job.lossless_size = job.stored_size;
  if (stopped(job)) return;
  try {
    if (job.rewrite_only) {
      rewrite_losslessly(job);
      return;
    }
    if (job.target_width > 0) {
      encode_shrunk(job);
      // Shrunk graphics that no JPEG keeps clean are deflated; a JPEG of
      // them at their own size may still come out smaller.
      if (!job.jpeg.empty() || stopped(job)) return;
    }
    // A JPEG that would ring around text or edges visibly (a screenshot, a
    // diagram) is not taken: the image stays as it is.
    if (job.plain == pdf::ImageInfo::Plain::jpeg) {
      const JpegReencoder source(job.stored.data(), job.stored.size(), job.stop);
      const GraphicTiles graphics = source.graphic_tiles();
      job.jpeg = chosen_jpeg(
          job, graphics, [&](int quality) { return source.encode(quality); },
          [&](const std::vector<unsigned char>& jpeg) { return source.is_faithful(jpeg, graphics); },
          job.stored_size);
      if (!stopped(job) && (job.jpeg.empty() || job.jpeg.size() > job.stored_size * REWRITE_CANNOT_WIN)) {
        ScratchBuffer::release_all();  // the decoded planes are done with
        rewrite_losslessly(job);
      }
      return;
    }
    if (job.plain == pdf::ImageInfo::Plain::flate) {
      const unsigned char* samples = decode_flate_samples(
          job.stored.data(), job.stored.size(), job.width, job.height, job.components, job.predictor, job.stop);
      const int stride = job.width * job.components;
      const GraphicTiles graphics(samples, stride, job.width, job.height, job.components, job.stop);
      job.jpeg = chosen_jpeg(
          job, graphics,
          [&](int quality) {
            return encode_jpeg(samples, job.width, job.height, stride, job.components, quality, job.stop);
          },
          [&](const std::vector<unsigned char>& jpeg) {
            return jpeg_is_faithful(jpeg, samples, job.width, job.height, stride, job.components, graphics, job.stop);
          },
          job.lossless_size);
      weigh_against_deflate(job, samples, static_cast<std::size_t>(stride) * job.height);
      return;
    }
    pdf::Context ctx;
    std::optional<pdf::Pixels> pixels = job.image->samples(ctx, job.components);
    if (!pixels) return;
    job.components = pixels->components();
    job.width = pixels->width();
    job.height = pixels->height();
    const GraphicTiles graphics(pixels->samples(), pixels->stride(), job.width, job.height, job.components,
                                job.stop);
    job.jpeg = chosen_jpeg(
        job, graphics,
        [&](int quality) {
          return encode_jpeg(pixels->samples(), job.width, job.height, pixels->stride(), job.components, quality,
                             job.stop);
        },
        [&](const std::vector<unsigned char>& jpeg) {
          return jpeg_is_faithful(jpeg, pixels->samples(), job.width, job.height, pixels->stride(), job.components,
                                  graphics, job.stop);
        },
        job.lossless_size);
    const std::size_t row = static_cast<std::size_t>(pixels->width()) * pixels->components();
    if (job.samples_are_content && static_cast<std::size_t>(pixels->stride()) == row)
      weigh_against_deflate(job, pixels->samples(), row * pixels->height());
  } catch (const std::exception&) {
    job.jpeg.clear();
  }
}

}  // namespace sheafly
