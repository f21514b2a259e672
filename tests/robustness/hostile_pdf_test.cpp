// PDFs built to hurt: loops, lies, deep nesting, huge declared images, broken
// structure. Every operation must end, without a crash, in a valid output or
// a clear message, within bounded memory, and leave no temporary file. Each
// run happens in a child process, so a crash is reported rather than fatal
// and the child's peak memory can be read.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "fault_tools.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/raw_pdf.h"
#include "support/test_tools.h"

namespace sheafly::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakLimitMiB = 4096;  // shadow memory and quarantine
#else
// Room for one decoded 14000x14000 RGB image (about 561 MiB) but not for two (about 1122 MiB),
// which is what lets the memory test at the end tell them apart.
constexpr long kPeakLimitMiB = 1024;
#endif

// These three bodies refer to each other by fixed numbers: catalog 1, page tree 2, page 3, its
// contents 4, its resources 5. A case that uses them must list its objects in that order.
const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string page_3 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R >>";
const std::string one_page_tree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

// The sizes go into the dictionary just as given, negative or huge, and `length` need not match
// the bytes that follow, so that a case can declare what its stream does not hold.
std::string flate_image_dict(long width, long height, std::size_t length) {
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " + std::to_string(length) + " >>";
}

// A page (object 3) that paints /X0 = object 6, whatever 5 and 6 are made of.
std::string page_with(const RawObject& resources, const RawObject& x0, std::vector<RawObject> more = {}) {
  // The position in the list gives the object number: `resources` becomes 5, `x0` 6, and `more`
  // starts at 7.
  std::vector<RawObject> objects = {{catalog}, {one_page_tree}, {page_3}, paint({0}), resources, x0};
  for (RawObject& o : more) objects.push_back(std::move(o));
  return raw_pdf(objects);
}

const RawObject resources_x0 = {"<< /XObject << /X0 6 0 R >> >>"};

// The innermost value is null. A depth of 2 with brackets gives [[null]].
std::string nested(const std::string& open, const std::string& close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += "null";
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

std::string deep_form_chain(int depth) {
  // Form i (object 6 + i) paints form i + 1; the last one paints an image.
  std::vector<RawObject> objects = {{catalog}, {one_page_tree}, {page_3}, paint({0}), resources_x0};
  // Each form has the same content, painting its own /X0; only the resources differ, and they lead
  // one object further.
  const RawObject body = paint({0});
  for (int i = 0; i < depth; ++i)
    objects.push_back(stream_object("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X0 " +
                                        std::to_string(7 + i) + " 0 R >> >> /Length " +
                                        std::to_string(body.stream.size()) + " >>",
                                    body.stream));
  // For a depth of 3000 the forms are objects 6 to 3005, and this image is 3006, the one the last
  // form names.
  objects.push_back(stream_object(flate_image_dict(64, 64, 0), ""));
  return raw_pdf(objects);
}

std::string good_pdf_bytes() {
  PdfSpec spec = text_pdf(2);
  spec.images = {{120, 120}};
  spec.pages[0].images = {{0}};
  return build_pdf(spec);
}

// One case. `bytes` is a function, so that a file is built only when its test runs and not when
// the table is made; `name` becomes part of the test's name.
struct Hostile {
  const char* name;
  std::function<std::string()> bytes;
};

// The table is made on the first call, so it does not depend on the order in which globals are
// initialised. Tests refer to cases by index.
const std::vector<Hostile>& hostile_pdfs() {
  static const std::vector<Hostile> cases = {
      {"JunkBeforeHeader", [] { return std::string(3000, '\x9b') + "GIF89a junk\n" + good_pdf_bytes(); }},
      {"TruncatedInsideImage",
       [] {
         const std::string b = good_pdf_bytes();
         // Keeps 200 characters from the word "stream" on: 7 for the keyword and its newline, then
         // 193 of image data. Whatever followed, the end of the file included, is gone.
         return b.substr(0, b.find("stream\n", b.find("/Subtype /Image")) + 200);
       }},
      {"StartxrefPointsNowhere",
       [] {
         std::string b = good_pdf_bytes();
         // 10 is the length of "startxref" and its newline, so `at` is the first digit of the
         // offset; the digits up to the line's end are replaced.
         const std::size_t at = b.rfind("startxref\n") + 10;
         return b.replace(at, b.find('\n', at) - at, "999999999");
       }},
      {"PagesListsItself",
       [] { return raw_pdf({{catalog}, {"<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>"}, {page_3}, paint({}), {"<< >>"}}); }},
      {"PageTreeLoopThroughChild",
       [] {
         // Object 2 lists 6, and 6 lists 2 again: the loop closes only one level down, so
         // comparing a node with its direct kids would not find it.
         return raw_pdf({{catalog}, {"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>"}, {page_3}, paint({}), {"<< >>"},
                         {"<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 2 >>"}});
       }},
      {"PageIsItsOwnParentsKid",
       [] {
         // Object 3 is a page tree node whose only kid is itself, so following the kids never
         // reaches a page.
         return raw_pdf({{catalog}, {one_page_tree},
                         {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>"}, paint({}), {"<< >>"}});
       }},
      {"CountClaimsAMillionPages",
       [] {
         // One real page against a count of 1000000: /Count cannot be taken as the number of pages
         // to expect.
         return raw_pdf({{catalog}, {"<< /Type /Pages /Kids [3 0 R] /Count 1000000 >>"}, {page_3}, paint({}), {"<< >>"}});
       }},
      {"NegativeCount",
       [] { return raw_pdf({{catalog}, {"<< /Type /Pages /Kids [3 0 R] /Count -7 >>"}, {page_3}, paint({}), {"<< >>"}}); }},
      {"ZeroPages", [] { return raw_pdf({{catalog}, {"<< /Type /Pages /Kids [] /Count 0 >>"}}); }},
      {"NoPageTreeAtAll", [] { return raw_pdf({{"<< /Type /Catalog >>"}}); }},
      {"FormPaintsItself",
       [] {
         // Form 6 paints itself as /X0 and an image, object 7, as /X1. The image is reachable only
         // through the form that loops.
         const RawObject body = paint({0, 1});
         return page_with(resources_x0,
                          stream_object("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X0 6 0 R "
                                        "/X1 7 0 R >> >> /Length " +
                                            std::to_string(body.stream.size()) + " >>",
                                        body.stream),
                          {stream_object(flate_image_dict(64, 64, 0), "")});
       }},
      {"ResourcesContainThemselves",
       [] {
         // Object 5 is its own /XObject dictionary, so looking up /X0 there still finds the image
         // in object 6, while following the other entries leads back to 5.
         return page_with({"<< /XObject 5 0 R /X0 6 0 R /ExtGState 5 0 R /Pattern 5 0 R /Font 5 0 R >>"},
                          stream_object(flate_image_dict(64, 64, 0), ""));
       }},
      {"TwoFormsPaintEachOther",
       [] {
         const RawObject body = paint({0});
         auto form = [&](int other) {
           return stream_object("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X0 " +
                                    std::to_string(other) + " 0 R >> >> /Length " + std::to_string(body.stream.size()) +
                                    " >>",
                                body.stream);
         };
         // Object 6 paints 7 and 7 paints 6, a ring of two in which neither form names itself.
         return page_with(resources_x0, form(7), {form(6)});
       }},
      {"FormsNested3000Deep", [] { return deep_form_chain(3000); }},
      {"ArraysNested100000Deep",
       [] {
         // The nesting sits under a key of the page that painting does not need, so it is reading
         // the object, not drawing the page, that meets the depth.
         return raw_pdf({{catalog}, {one_page_tree},
                         {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Junk " +
                          nested("[", "]", 100000) + " >>"}});
       }},
      {"DictsNested100000Deep",
       [] {
         return raw_pdf({{catalog}, {one_page_tree},
                         {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Junk " +
                          nested("<< /A ", " >>", 100000) + " >>"}});
       }},
      {"Image100000By100000",
       [] { return page_with(resources_x0, stream_object(flate_image_dict(100000, 100000, 16), std::string(16, 'x'))); }},
      {"ImageWidthOfTwoToThe31",
       [] { return page_with(resources_x0, stream_object(flate_image_dict(2147483647, 2, 16), std::string(16, 'x'))); }},
      {"ImageNegativeSize",
       [] { return page_with(resources_x0, stream_object(flate_image_dict(-300, -300, 16), std::string(16, 'x'))); }},
      {"ImageStreamFarShorterThanDeclared",
       [] {
         // 800x800 RGB says /Length 1000000; 64 bytes of flate data follow.
         return page_with(resources_x0, stream_object(flate_image_dict(800, 800, 1000000), std::string(64, '\x78')));
       }},
      {"JpegImageWithGarbage",
       [] {
         // The length is true, 4 + 59996 = 60000 bytes, but after the first four the data is one
         // repeated byte and holds no picture.
         return page_with(resources_x0,
                          stream_object("<< /Type /XObject /Subtype /Image /Width 4000 /Height 4000 /ColorSpace "
                                        "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length 60000 >>",
                                        "\xff\xd8\xff\xe0" + std::string(59996, '\x11')));
       }},
      {"IndexedWithShortPalette",
       [] {
         // The palette declares indexes up to 255, which takes 256 * 3 = 768 bytes, but has 3, a
         // single colour. Each of the 300 * 300 = 90000 samples is 0xfe, index 254, far past its
         // end.
         return page_with(resources_x0,
                          stream_object("<< /Type /XObject /Subtype /Image /Width 300 /Height 300 /ColorSpace "
                                        "[/Indexed /DeviceRGB 255 <00ff00>] /BitsPerComponent 8 /Length 90000 >>",
                                        std::string(90000, '\xfe')));
       }},
      {"ContentsAreAnEndlessLoopOfReferences",
       [] { return raw_pdf({{catalog}, {one_page_tree}, {page_3}, {"4 0 R"}, {"5 0 R"}}); }},
  };
  return cases;
}

// What the parent learns of a child: how it ended, its peak memory and the text it sent back.
struct ChildOutcome {
  // True only for a normal end with code 0; a process that exits with another code counts as dead
  // too.
  bool exited = false;
  int signal = 0;
  int exit_code = 0;  ///< sanitizers end a process with 1
  long peak_mib = 0;
  std::string report;  ///< "ok" or the failure's message
};

// Forks, runs `job` in the child and takes its text back through a pipe, since what the child
// changes in memory is lost to the parent. Files it writes stay and can be checked afterwards.
ChildOutcome run_in_child(const std::function<std::string()>& job) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    close(fds[0]);
    const std::string report = job();
    if (write(fds[1], report.data(), report.size()) < 0) _exit(3);
    // _exit rather than exit: the child must not run the exit handlers or flush the output buffers
    // it inherited from the test process.
    _exit(0);
  }
  // The parent must give up its own write end, or the read below would never see the end of the
  // pipe.
  close(fds[1]);
  ChildOutcome out;
  char buf[1024];
  // Reads to the end before waiting: a child whose report filled the pipe would block in write,
  // and a parent already waiting for it would never return.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.report.append(buf, n);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  // Linux gives ru_maxrss in KiB.
  out.peak_mib = usage.ru_maxrss / 1024;
  return out;
}

// The parameter is an operation and an index into hostile_pdfs().
class HostilePdf : public ::testing::TestWithParam<std::tuple<Op, std::size_t>> {};

TEST_P(HostilePdf, EndsCleanlyInBoundedMemory) {
  const Op op = std::get<0>(GetParam());
  const Hostile& hostile = hostile_pdfs()[std::get<1>(GetParam())];
  TempDir in, out;
  write_bytes(in / "hostile.pdf", hostile.bytes());
  // A sound second input: merge takes both files, while split and compress use only the first.
  write_pdf(in / "partner.pdf", text_pdf(1));
  FileSnapshot inputs({in / "hostile.pdf", in / "partner.pdf"});

  const ChildOutcome child = run_in_child([&] {
    const OpOutcome r = run_op(op, {in / "hostile.pdf", in / "partner.pdf"}, out.path());
    return r.error ? "error: " + *r.error : std::string("ok");
  });
  ASSERT_TRUE(child.exited) << "the operation died: signal " << child.signal << ", exit code " << child.exit_code;
  std::printf("  %s %s: %s (peak %ld MiB)\n", op_name(op), hostile.name, child.report.c_str(), child.peak_mib);
  EXPECT_LT(child.peak_mib, kPeakLimitMiB);
  EXPECT_TRUE(inputs.changed().empty());
  EXPECT_TRUE(temporaries(out.path()).empty());
  if (child.report != "ok") {
    // A bare "error: " would mean that the operation failed with an empty message.
    EXPECT_GT(child.report.size(), std::string("error: ").size()) << "an empty message";
    // A failed merge or compress must leave the folder empty. A split writes several files, so
    // those present after a failure are not counted against it, but the loop below still checks
    // them.
    if (op != Op::split) {
      EXPECT_TRUE(tree(out.path()).empty());
    }
  }
  for (const std::string& path : tree(out.path())) {
    if (path.size() < 4 || path.substr(path.size() - 4) != ".pdf") continue;
    const RunResult check = qpdf_check(out / path);
    // qpdf exits with 2 for errors and 3 for warnings alone, so an output with warnings passes.
    EXPECT_NE(check.exit_code, 2) << path << " is not a valid PDF\n" << check.out << check.err;
  }
}

INSTANTIATE_TEST_SUITE_P(AllOperations, HostilePdf,
                         ::testing::Combine(::testing::ValuesIn(all_ops()),
                                            ::testing::Range<std::size_t>(0, hostile_pdfs().size())),
                         [](const auto& info) {
                           // gtest takes only letters, digits and underscores in these names and
                           // wants each one unique, so a new case needs such a name, as in
                           // Merge_ZeroPages.
                           return std::string(op_name(std::get<0>(info.param))) + "_" +
                                  hostile_pdfs()[std::get<1>(info.param)].name;
                         });

// A zlib stream of `size` zero bytes, made a megabyte at a time so that the
// test process itself (which the child's memory starts from) stays small.
std::string zlib_zeros(std::size_t size) {
  z_stream zs{};
  if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::string chunk(1 << 16, '\0');
  // For 588000000 bytes this makes 560 full pieces of 1048576 and a last one of 797440, which
  // brings `left` to 0 and switches to Z_FINISH.
  for (std::size_t left = size;;) {
    const std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    // The same block of zeros is fed each time. The cast is there because next_in is not const by
    // default; deflate only reads from it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(piece);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
      zs.avail_out = static_cast<uInt>(chunk.size());
      status = deflate(&zs, flush);
      out.append(chunk.data(), chunk.size() - zs.avail_out);
    } while (zs.avail_out == 0);
    if (left == 0 && status == Z_STREAM_END) break;
  }
  deflateEnd(&zs);
  return out;
}

// 14000x14000 RGB images decode to 588 MB each, just below the cap: four of
// them, stored as real zlib data, so that compress really decodes and
// encodes each. The workers may not hold two at once.
TEST(HostilePdfMemory, CompressKeepsHugeDecodesWithinOneBudget) {
  const std::string data = zlib_zeros(std::size_t{14000} * 14000 * 3);
  const std::string dict = flate_image_dict(14000, 14000, data.size());
  std::vector<RawObject> objects = {{catalog}, {one_page_tree}, {page_3}, paint({0, 1, 2, 3}),
                                    {"<< /XObject << /X0 6 0 R /X1 7 0 R /X2 8 0 R /X3 9 0 R >> >>"}};
  for (int i = 0; i < 4; ++i) objects.push_back(stream_object(dict, data));
  TempDir in, out;
  write_bytes(in / "huge.pdf", raw_pdf(objects));
  // Frees the copies of the image data before the fork, since memory the parent still holds would
  // count in the child's peak.
  objects.clear();
  const ChildOutcome child = run_in_child([&] {
    const OpOutcome r = run_op(Op::compress, {in / "huge.pdf"}, out.path());
    return r.error ? "error: " + *r.error : std::string("ok");
  });
  ASSERT_TRUE(child.exited) << "the operation died: signal " << child.signal << ", exit code " << child.exit_code;
  std::printf("  compress of four 14000x14000 images: %s (peak %ld MiB)\n", child.report.c_str(), child.peak_mib);
  // An error is not enough here: an operation that refused the file would stay within the limit
  // without decoding anything.
  EXPECT_EQ(child.report, "ok");
  EXPECT_LT(child.peak_mib, kPeakLimitMiB);
}

}  // namespace
}  // namespace sheafly::test
