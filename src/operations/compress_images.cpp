// The image pass of compress: re-encode the large images as JPEG where that
// saves bytes (their samples as they are, in the colour space the image
// keeps). Images are decoded and encoded on a pool of workers
// (compress_image_job.h); the document itself is only touched from the
// calling thread, in list order.
#include "operations/compress_images.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "operations/codecs/jpeg_codec.h"
#include "operations/compress_image_job.h"
#include "operations/work_pool.h"

namespace sheafly {
namespace {

constexpr int MIN_SIDE = 50;
constexpr std::size_t SMALL_JPEG_BYTES = 50'000;
constexpr double SCAN_SHARE = 0.1;
constexpr double IMAGE_SHARE = 0.7;
// What the workers' decoding may hold at once, by the jobs' own estimates
// (what they hold at most); a larger image decodes alone. Two large
// photographs (5120x2880) fit together, a 6000x4000 one beside a smaller one.
constexpr std::size_t DECODE_BUDGET = std::size_t{256} << 20;
// How far preparing may run ahead of applying: far enough that one large image
// at the front does not leave the other workers idle, while the stored bytes
// held (read from the file for each job) and the results waiting to be
// applied stay small next to the decode budget.
constexpr std::size_t LOOKAHEAD_JOBS_PER_THREAD = 4;
constexpr std::size_t LOOKAHEAD_BYTES = std::size_t{16} << 20;
constexpr auto STOP_POLL = std::chrono::milliseconds(20);
// An image that every page shows above this many pixels per inch holds
// detail no print or screen shows; it is shrunk to print resolution at its
// largest placement. Smaller images gain too little to look for.
constexpr double SHARPER_THAN_SHOWN_PPI = 450;
constexpr double PRINT_PPI = 300;
constexpr long long MIN_RESAMPLED_PIXELS = 250'000;

// What applying a job did to its image.
enum class Outcome { kept, made_jpeg, shrunk_lossless, rewritten };

// Collects each image once, in the order the pages first use them.
std::vector<int> scan_pages(pdf::Document& doc, JobProgress& progress) {
  std::vector<int> images;
  std::set<int> seen;
  const int total = doc.page_count();
  for (int i = 0; i < total; ++i) {
    for (int num : doc.page_image_numbers(i))
      if (seen.insert(num).second) images.push_back(num);
    progress.report(Stage::scanning, static_cast<double>(i + 1) / total * SCAN_SHARE, i + 1, total);
  }
  return images;
}

// The size an image is shrunk to, and the soft mask shrunk with it.
struct Target {
  int width = 0;
  int height = 0;
  int soft_mask = 0;
};

// The images to shrink: those the pages show above SHARPER_THAN_SHOWN_PPI
// everywhere (measured only when some image is large enough to matter), each
// to PRINT_PPI where it is shown largest. Left as they are: images that must
// keep their samples (stencil and bilevel images among them) or are masks
// themselves, and those whose masks cannot follow them: an explicit /Mask
// image, a soft mask that another image shares or a page draws itself, or one
// with a /Matte colour (which needs the two at the same size, should one of
// them fail to be replaced).
std::map<int, Target> resample_targets(pdf::Document& doc, JobProgress& progress, const std::vector<int>& images,
                                       const std::vector<std::optional<pdf::ImageInfo>>& infos,
                                       const std::set<int>& masks) {
  std::map<int, int> mask_users;
  for (const std::optional<pdf::ImageInfo>& info : infos)
    if (info && info->soft_mask) ++mask_users[info->soft_mask];
  const std::set<int> listed(images.begin(), images.end());
  std::vector<int> candidates;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::optional<pdf::ImageInfo>& info = infos[i];
    if (!info || info->must_keep || masks.count(images[i]) || info->stencil_masked || info->soft_mask_matte ||
        static_cast<long long>(info->width) * info->height < MIN_RESAMPLED_PIXELS)
      continue;
    if (info->soft_mask && (mask_users[info->soft_mask] > 1 || listed.count(info->soft_mask))) continue;
    candidates.push_back(images[i]);
  }
  std::map<int, Target> targets;
  if (candidates.empty()) return targets;
  const std::map<int, double> shown = doc.shown_resolutions(candidates, [&] { progress.check_stop(); });
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto found = shown.find(images[i]);
    if (found == shown.end() || !(found->second > SHARPER_THAN_SHOWN_PPI)) continue;
    const double scale = PRINT_PPI / found->second;
    const pdf::ImageInfo& info = *infos[i];
    const int width = std::max(1, static_cast<int>(std::ceil(info.width * scale - 0.05)));
    const int height = std::max(1, static_cast<int>(std::ceil(info.height * scale - 0.05)));
    targets[images[i]] = {width, height, info.soft_mask};
  }
  return targets;
}

// A JPEG that is not re-encoded is still coded anew without loss where that
// is smaller; the job reads its stored bytes for that.
void prepare_rewrite(pdf::Document& doc, const pdf::ImageInfo& info, ImageJob& job) {
  if (!info.lone_jpeg) return;
  job.stored = doc.stored_bytes(job.num);
  job.stored_size = job.stored.size();
  job.rewrite_only = true;
  // The coefficients of one coding at a time (4:4:4 at most); the pixels are
  // compared a band at a time.
  job.decode_bytes = static_cast<std::size_t>(info.width) * info.height * 6;
  job.skipped = false;
}

// What re-encoding a JPEG holds at most, in bytes a pixel: the decoded image
// (4:2:0 planes take 1.5), the coefficients of one coding at a time (two
// bytes each: those of the new 4:2:0 coding while its tables are fitted, or
// the source's while a lossless rewrite codes them anew, which is no more)
// and a byte for the JPEGs made. The checks decode a band at a time.
std::size_t jpeg_decode_bytes(const JpegHeader& header) {
  const std::size_t pixels = static_cast<std::size_t>(header.width) * header.height;
  if (header.yuv420) return pixels * 5;
  const std::size_t coefficients = header.components == 1 ? 2 : header.components == 4 ? 5 : 3;
  return pixels * (header.components + coefficients + 1);
}

// The checks made before decoding anything; a job without an image (or
// whose `info` could not be read) is skipped.
std::unique_ptr<ImageJob> prepare(pdf::Document& doc, int num, const std::optional<pdf::ImageInfo>& known,
                                  const std::set<int>& masks, const Target* target) {
  auto job = std::make_unique<ImageJob>();
  job->num = num;
  if (!known) return job;
  try {
    const pdf::ImageInfo& info = *known;
    job->stored_size = info.stored_size;
    if (info.stored_size == 0) return job;
    if (info.must_keep || masks.count(num) || info.width < MIN_SIDE || info.height < MIN_SIDE ||
        (info.is_jpeg && info.stored_size < SMALL_JPEG_BYTES)) {
      prepare_rewrite(doc, info, *job);
      return job;
    }
    job->samples_are_content = info.samples_are_content;
    // Decoded samples, a second copy of them (unfiltered, or MuPDF's own
    // while it decodes) and the JPEG's coefficients while its Huffman tables
    // are fitted; the checks decode a band at a time.
    const std::size_t samples = static_cast<std::size_t>(info.width) * info.height *
                                (info.components > 0 ? info.components : 3);
    job->decode_bytes = samples * 4;
    job->components = info.components;
    if (info.plain == pdf::ImageInfo::Plain::jpeg) {
      pdf::StoredBytes bytes = doc.stored_bytes(num);
      std::optional<JpegHeader> header = read_jpeg_header(bytes.data(), bytes.size());
      if (header && header->width == info.width && header->height == info.height &&
          header->components == info.components) {
        job->stored = std::move(bytes);
        job->decode_bytes = jpeg_decode_bytes(*header);
      }
    } else if (info.plain == pdf::ImageInfo::Plain::flate) {
      job->stored = doc.stored_bytes(num);
    }
    if (target) {
      // Decoded whole: by MuPDF, unless it is a plain Flate image.
      if (info.plain != pdf::ImageInfo::Plain::flate) job->stored.clear();
      job->target_width = target->width;
      job->target_height = target->height;
      if (target->soft_mask) {
        job->soft_mask = target->soft_mask;
        job->mask_image.emplace(doc.load_image(target->soft_mask));
        job->decode_bytes += static_cast<std::size_t>(info.width) * info.height * 2;
      }
    }
    if (!job->stored.empty()) {
      job->stored_size = job->stored.size();
      if (info.is_jpeg && job->stored_size < SMALL_JPEG_BYTES && !target) {
        prepare_rewrite(doc, info, *job);
        return job;
      }
      job->plain = info.plain;
      job->predictor = info.predictor;
      job->width = info.width;
      job->height = info.height;
    } else {
      job->image.emplace(doc.load_image(num));
    }
    job->skipped = false;
  } catch (const std::exception&) {
    job->image.reset();
    job->mask_image.reset();
    job->target_width = job->target_height = job->soft_mask = 0;
    job->stored.clear();
    job->rewrite_only = false;
    job->skipped = true;
  }
  return job;
}

// Puts a worker's result into the document: the smaller of its JPEG and its
// shrunk lossless samples where that is smaller than every lossless form of
// the image (a shrunk image's soft mask shrinking with it), else a smaller
// lossless rewrite of the stored JPEG, if any.
Outcome apply(pdf::Document& doc, const ImageJob& job) {
  try {
    // A soft mask of another size than its image is still drawn right.
    const auto shrink_mask = [&](int width, int height) {
      if (!job.soft_mask || job.mask_deflated.empty()) return;
      try {
        doc.replace_with_flate(job.soft_mask, job.mask_deflated, width, height, 1);
      } catch (const std::exception&) {
      }
    };
    const bool jpeg_fits = !job.jpeg.empty() && job.jpeg.size() < job.lossless_size;
    const bool flate_fits = !job.flate.empty() && job.flate.size() < job.lossless_size;
    if (jpeg_fits && !(flate_fits && job.flate.size() < job.jpeg.size())) {
      doc.replace_with_jpeg(job.num, job.jpeg, job.width, job.height, job.components);
      if (job.jpeg_shrunk) shrink_mask(job.target_width, job.target_height);
      return Outcome::made_jpeg;
    }
    if (flate_fits) {
      doc.replace_with_flate(job.num, job.flate, job.target_width, job.target_height, job.components);
      shrink_mask(job.target_width, job.target_height);
      return Outcome::shrunk_lossless;
    }
    if (!job.lossless.empty()) {
      doc.replace_encoded_stream(job.num, job.lossless);
      return Outcome::rewritten;
    }
  } catch (const std::exception&) {
  }
  return Outcome::kept;
}

// A photograph stored twice (placed again as an image of its own, or twice
// in documents merged) is encoded once: a later image whose stored bytes and
// decoding equal an earlier one's is given what the earlier one became. Only
// images whose stored size occurs more than once are digested.
class RepeatedImages {
 public:
  explicit RepeatedImages(const std::vector<std::optional<pdf::ImageInfo>>& infos) {
    std::map<std::size_t, int> seen;
    for (const std::optional<pdf::ImageInfo>& info : infos)
      if (info && info->stored_size > 0 && ++seen[info->stored_size] == 2) repeated_sizes_.insert(info->stored_size);
  }

  /// Marks a prepared `job` as repeating an earlier one, or notes it as the
  /// first of its kind. Only images decoded from their stored bytes alone
  /// qualify: those MuPDF decodes depend on more of their dictionary.
  void find_earlier(ImageJob& job, std::size_t declared_size) {
    if (job.skipped || job.image || job.stored.empty() || job.target_width > 0 ||
        !repeated_sizes_.count(declared_size))
      return;
    const Key key{pdf::content_digest(job.stored.data(), job.stored.size()),
                  job.rewrite_only,
                  static_cast<int>(job.plain),
                  job.width,
                  job.height,
                  job.components,
                  job.predictor,
                  job.samples_are_content};
    const auto [first, inserted] = first_of_kind_.emplace(key, job.num);
    if (inserted) {
      firsts_.insert(job.num);
      return;
    }
    job.repeats = first->second;
    job.stored.clear();
  }

  /// Applies `job`: an image of its own as its worker left it, a repeat as
  /// its earlier copy was.
  Outcome apply(pdf::Document& doc, const ImageJob& job) {
    if (!job.repeats) {
      const Outcome outcome = sheafly::apply(doc, job);
      if (firsts_.count(job.num)) applied_[job.num] = {outcome, job.width, job.height, job.components};
      return outcome;
    }
    const auto earlier = applied_.find(job.repeats);
    if (earlier == applied_.end() || earlier->second.outcome == Outcome::kept) return Outcome::kept;
    const Applied& was = earlier->second;
    try {
      const pdf::StoredBytes stored = doc.stored_bytes(job.repeats);
      const std::vector<unsigned char> bytes(stored.data(), stored.data() + stored.size());
      if (was.outcome == Outcome::made_jpeg)
        doc.replace_with_jpeg(job.num, bytes, was.width, was.height, was.components);
      else
        doc.replace_encoded_stream(job.num, bytes);
      return was.outcome;
    } catch (const std::exception&) {
      return Outcome::kept;
    }
  }

 private:
  // The stored bytes (by digest) and everything else the worker's result
  // depends on.
  using Key = std::tuple<std::array<unsigned char, 32>, bool, int, int, int, int, int, bool>;
  struct Applied {
    Outcome outcome;
    int width, height, components;
  };
  std::set<std::size_t> repeated_sizes_;
  std::map<Key, int> first_of_kind_;
  std::set<int> firsts_;
  std::map<int, Applied> applied_;
};

}  // namespace

// The image pass: every image the pages use, and the masks they name, through
// prepare, encode (on the pool) and apply, in list order.
void recompress_images(pdf::Document& doc, JobProgress& progress) {
  std::vector<int> images = scan_pages(doc, progress);
  std::set<int> masks;
  try {
    for (int num : doc.mask_numbers(images)) masks.insert(num);
  } catch (const std::exception&) {
  }
  std::vector<std::optional<pdf::ImageInfo>> infos;
  const auto add_info = [&](int num) {
    try {
      infos.emplace_back(doc.image_info(num));
    } catch (const std::exception&) {
      infos.emplace_back();
    }
  };
  for (int num : images) add_info(num);
  const std::size_t n = images.size();
  const std::map<int, Target> targets = resample_targets(doc, progress, images, infos, masks);
  std::set<int> shrunk_with_image;
  for (const auto& [num, target] : targets)
    if (target.soft_mask) shrunk_with_image.insert(target.soft_mask);

  // Masks are never made lossy, but their JPEGs may still be coded anew:
  // they join the list after the images the bar counts (but for soft masks
  // shrunk with their image, which its job replaces).
  const std::set<int> listed(images.begin(), images.end());
  for (int num : masks) {
    if (listed.count(num) || shrunk_with_image.count(num)) continue;
    images.push_back(num);
    add_info(num);
  }

  // A window of jobs runs ahead of the one being applied, so that the workers
  // stay busy while memory stays bounded. The pool is made after the window:
  // on a failure its threads are joined before the jobs they use go away. It
  // ends with the images, and with it what each thread kept for decoding.
  const std::size_t jobs = images.size();
  RepeatedImages repeats(infos);
  std::deque<std::unique_ptr<ImageJob>> window;
  std::size_t window_bytes = 0;
  // A stop ends the pass between two images: the pool's running encodes see
  // it too and leave early, and what is still queued never runs.
  WorkPool pool(WorkPool::default_threads(), DECODE_BUDGET);
  std::size_t next = 0;
  for (std::size_t idx = 0; idx < jobs; ++idx) {
    progress.check_stop();
    while (next < jobs && (window.empty() || (window.size() < LOOKAHEAD_JOBS_PER_THREAD * pool.threads() &&
                                              window_bytes < LOOKAHEAD_BYTES))) {
      const auto target = targets.find(images[next]);
      window.push_back(prepare(doc, images[next], infos[next], masks,
                               target == targets.end() ? nullptr : &target->second));
      ImageJob& job = *window.back();
      job.stop = progress.stop();
      if (infos[next]) repeats.find_earlier(job, infos[next]->stored_size);
      ++next;
      window_bytes += job.stored_size;
      if (!job.skipped && !job.repeats) job.encoded = pool.submit([&job] { encode_image(job); }, job.decode_bytes);
    }
    ImageJob& job = *window.front();
    // Waited for a moment at a time: a stop need not wait for a large image.
    if (job.encoded.valid()) {
      while (job.encoded.wait_for(STOP_POLL) != std::future_status::ready) progress.check_stop();
      job.encoded.get();
    }
    progress.check_stop();  // the job may have left early, its image unencoded
    // The bar moves for an image re-encoded; the count for every image.
    const Outcome outcome = repeats.apply(doc, job);
    const bool reencoded = outcome == Outcome::made_jpeg || outcome == Outcome::shrunk_lossless;
    if (idx < n) {
      const double fraction = reencoded ? SCAN_SHARE + static_cast<double>(idx + 1) / n * IMAGE_SHARE : 0;
      progress.report(Stage::encoding, fraction, static_cast<int>(idx + 1), static_cast<int>(n));
    }
    window_bytes -= job.stored_size;
    window.pop_front();
  }
}

}  // namespace sheafly
