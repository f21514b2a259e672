/*
 * Examines PDFs by running command-line tools and parsing what they print or write. Page
 * renderings and extracted images pass through a TempDir and read_ppm into Raster values, which
 * psnr and compare_images then measure. PdfInspector runs qpdf once in its constructor and answers
 * dictionary lookups from the JSON tree it keeps. Stream contents are not in that tree, so asking
 * for them starts qpdf again on the stored path, and the file must still exist then.
 */
#include "pdf_checks.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <algorithm>
#include <stdexcept>

namespace sheafly::test {
namespace {

// Reads one binary PPM, PGM or PBM (maxval 255) as pdftoppm and pdfimages
// write them; grey and bilevel pixels become three equal samples.
Raster read_ppm(const std::string& bytes) {
  std::size_t pos = 0;
  // Returns the next header word after skipping whitespace and # comments, and leaves pos on the
  // whitespace that ended the word.
  auto token = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    const std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  const std::string magic = token();
  if (magic != "P4" && magic != "P5" && magic != "P6") throw std::runtime_error("not a binary PNM");
  Raster r;
  r.width = std::stoi(token());
  r.height = std::stoi(token());
  // P4 has no maxval field. The short circuit matters, because calling token() here would consume
  // bilevel sample data.
  if (magic != "P4" && token() != "255") throw std::runtime_error("unexpected PNM maxval");
  // Exactly one byte is skipped, since a sample may itself have the value of a space or newline.
  ++pos;  // the single whitespace before the samples
  const auto pixels = static_cast<std::size_t>(r.width) * r.height;
  if (magic == "P6") {
    // substr stops at the end of the data, so a truncated P6 comes out too small and is caught by
    // the size check at the end.
    r.rgb = bytes.substr(pos, pixels * 3);
  } else {
    // P4 rows are padded to whole bytes: a width of 10 takes 2 bytes.
    const std::size_t row_bytes = magic == "P4" ? (static_cast<std::size_t>(r.width) + 7) / 8 : r.width;
    if (bytes.size() < pos + row_bytes * r.height) throw std::runtime_error("short PNM");
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const auto* row = reinterpret_cast<const unsigned char*>(bytes.data() + pos + y * row_bytes);
        // In P4 the leftmost pixel is the highest bit and a set bit is black. Pixel x = 10 is bit
        // 5 of byte 1.
        const unsigned char v = magic == "P5" ? row[x] : ((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
        r.rgb.append(3, static_cast<char>(v));
      }
  }
  if (r.rgb.size() != pixels * 3) throw std::runtime_error("short PNM");
  return r;
}

}  // namespace

RunResult qpdf_check(const std::string& path) { return run({"qpdf", "--check", path}); }

// The pattern is tied to the start of a line, so "Pages:" in the middle of a title line is not
// taken for the count. A report without such a line gives -1, like a failed run.
int page_count(const std::string& path) {
  const RunResult r = run({"pdfinfo", path});
  if (r.exit_code != 0) return -1;
  std::smatch m;
  static const std::regex pages_line("(^|\n)Pages: +([0-9]+)");
  if (!std::regex_search(r.out, m, pages_line)) return -1;
  return std::stoi(m[2]);
}

std::vector<std::string> page_texts(const std::string& path) {
  const RunResult r = run({"pdftotext", "-enc", "UTF-8", path, "-"});
  if (r.exit_code != 0) return {};
  // Every page ends in a form feed.
  std::vector<std::string> pages;
  // Cuts at form feeds: "a\fb\f" gives "a" and "b". A page without text still yields an entry, so
  // indexes match page numbers less one.
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\f', start)) != std::string::npos; start = end + 1)
    pages.push_back(r.out.substr(start, end - start));
  return pages;
}

std::vector<PdfjsText> pdfjs_page_texts(const std::vector<std::string>& paths) {
  // When the variable is set, its directory is the only one tried; the source tree serves when it
  // is unset.
  const char* given = std::getenv("SHEAFLY_PDFJS");
  const std::string module = std::string(given ? given : SHEAFLY_SOURCE_DIR "/bench/pdfjs") +
                             "/node_modules/pdfjs-dist/legacy/build/pdf.mjs";
  // Entries start with available false, so returning them untouched reports that node or the
  // module is absent.
  std::vector<PdfjsText> results(paths.size());
  if (!std::filesystem::exists(module) || run({"node", "--version"}).exit_code != 0) return results;
  // One line of JSON per file. stopAtErrors makes a broken object an error
  // rather than something pdf.js quietly leaves out.
  static const char* script = R"(
    const pdfjs = await import(process.argv[1]);
    const { readFileSync } = await import("fs");
    for (const path of process.argv.slice(2)) {
      try {
        const data = new Uint8Array(readFileSync(path));
        const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, stopAtErrors: true }).promise;
        const pages = [];
        for (let p = 1; p <= doc.numPages; ++p) {
          const content = await (await doc.getPage(p)).getTextContent();
          pages.push(content.items.map((item) => item.str).join(""));
        }
        console.log(JSON.stringify({ pages }));
      } catch (e) {
        console.log(JSON.stringify({ error: String(e && e.message || e) }));
      }
    })";
  // With -e node puts no script path in process.argv, so the module is argv[1] and the PDF paths
  // start at argv[2]. The script awaits at top level, which needs --input-type=module.
  std::vector<std::string> argv = {"node", "--input-type=module", "-e", script, module};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const RunResult r = run(argv);
  std::istringstream lines(r.out);
  // The script catches errors per file and prints one line either way, which keeps output lines
  // and paths in step. If node stops early, the results left without a line carry its stderr as
  // their error.
  for (PdfjsText& result : results) {
    result.available = true;
    std::string line;
    if (!std::getline(lines, line)) {
      result.error = "node: " + r.err;
      continue;
    }
    const Json json = Json::parse(line);
    // A successful file has no "error" member and a failed one no "pages"; the null value then
    // gives an empty string or an empty list.
    result.error = json["error"].string;
    for (const Json& page : json["pages"].items) result.pages.push_back(page.string);
  }
  return results;
}

std::vector<Raster> render_pages(const std::string& path, int dpi, const std::string& user_password) {
  TempDir dir;
  std::vector<std::string> argv = {"pdftoppm", "-r", std::to_string(dpi), path, dir / "p"};
  // Options have to come before the file name, so the password goes in right after the program
  // name.
  if (!user_password.empty()) argv.insert(argv.begin() + 1, {"-upw", user_password});
  const RunResult r = run(argv);
  if (r.exit_code != 0) throw std::runtime_error("pdftoppm failed on " + path + ": " + r.err);
  // pdftoppm pads the page number to the width of the last one, so the
  // sorted names are in page order.
  std::vector<Raster> pages;
  for (const std::string& name : list_dir(dir.path())) pages.push_back(read_ppm(read_bytes(dir / name)));
  return pages;
}

// With -singlefile pdftoppm adds no page number to the name, so the output is p.ppm whatever the
// page.
Raster render_page(const std::string& path, int page, int dpi) {
  TempDir dir;
  const std::string n = std::to_string(page);
  const RunResult r = run({"pdftoppm", "-r", std::to_string(dpi), "-f", n, "-l", n, "-singlefile", path, dir / "p"});
  if (r.exit_code != 0) throw std::runtime_error("pdftoppm failed on " + path + ": " + r.err);
  return read_ppm(read_bytes(dir / "p.ppm"));
}

// Takes the mean squared error over all samples of all channels. If every sample is off by 1, the
// error is 1 and the result is about 48.13 dB.
double psnr(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<unsigned char>(a.rgb[i]) - static_cast<double>(static_cast<unsigned char>(b.rgb[i]));
    sum += d * d;
  }
  // Identical rasters, and empty ones, return here before the divisions below could divide by
  // zero.
  if (sum == 0) return std::numeric_limits<double>::infinity();
  const double mse = sum / static_cast<double>(a.rgb.size());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// Runs pdfimages twice: -list supplies page, type and object number, the second run writes the
// pixels. The two are matched purely by position.
std::vector<DecodedImage> decoded_images(const std::string& path) {
  TempDir dir;
  const RunResult list = run({"pdfimages", "-list", path});
  const RunResult r = run({"pdfimages", path, dir / "i"});
  if (list.exit_code != 0 || r.exit_code != 0) throw std::runtime_error("pdfimages failed on " + path + ": " + r.err);
  std::vector<DecodedImage> images;
  std::istringstream lines(list.out);
  std::string line;
  // Skips the column titles and the dashed line beneath them.
  for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
  }
  while (std::getline(lines, line)) {
    std::istringstream cols(line);
    DecodedImage image;
    std::string num, width, height, color, comp, bpc, enc, interp;
    // The columns between are read as text just to reach the object number. A row whose page or
    // object column is not a number fails the stream and is left out.
    cols >> image.page >> num >> image.type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
        image.object;
    if (cols) images.push_back(image);
  }
  const std::vector<std::string> files = list_dir(dir.path());
  // Pairing by index is meaningless unless both runs agree on the count, so a mismatch throws
  // instead of attaching pixels to the wrong entry.
  if (files.size() != images.size()) throw std::runtime_error("pdfimages wrote another number of images");
  for (std::size_t i = 0; i < files.size(); ++i) images[i].pixels = read_ppm(read_bytes(dir / files[i]));
  return images;
}

// Walks the image in squares of `tile` pixels, so that damage confined to a small area shows in
// the worst tile even when the overall figure hides it. `tile` must be positive for the loops to
// advance.
ImageDifference compare_images(const Raster& a, const Raster& b, int tile) {
  ImageDifference d;
  // Sizes that differ give -1 for both ratios and the largest possible shift, so limits on any of
  // the three figures fail.
  if (a.width != b.width || a.height != b.height) return {-1, -1, 255};
  const auto sample = [](const Raster& r, std::size_t i) { return static_cast<double>(static_cast<unsigned char>(r.rgb[i])); };
  // Takes a sum of squares and the number of samples; count / squares is the inverse of the mean
  // squared error.
  auto tile_psnr = [](double squares, double count) {
    return squares == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 * count / squares);
  };
  double total = 0, sums[3] = {0, 0, 0};
  d.worst_tile_psnr = std::numeric_limits<double>::infinity();
  for (int ty = 0; ty < a.height; ty += tile)
    for (int tx = 0; tx < a.width; tx += tile) {
      double squares = 0, count = 0;
      // Tiles at the right and bottom edges are cut off: with width 100 and tile 16 the last one
      // starts at 96 and is 4 pixels wide.
      for (int y = ty; y < std::min(a.height, ty + tile); ++y)
        for (int x = tx; x < std::min(a.width, tx + tile); ++x)
          for (int k = 0; k < 3; ++k) {
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3 + k;
            const double diff = sample(a, i) - sample(b, i);
            squares += diff * diff;
            // The differences are summed with their sign, per channel. Noise that goes both ways
            // cancels out, while a colour cast adds up.
            sums[k] += diff;
            ++count;
          }
      total += squares;
      d.worst_tile_psnr = std::min(d.worst_tile_psnr, tile_psnr(squares, count));
    }
  const double pixels = static_cast<double>(a.width) * a.height;
  d.psnr = tile_psnr(total, pixels * 3);
  for (double sum : sums) d.mean_shift = std::max(d.mean_shift, std::abs(sum) / pixels);
  return d;
}

// Loads page list and object table in one run, leaving out stream data to keep the output small.
PdfInspector::PdfInspector(const std::string& path) : path_(path) {
  const RunResult r = run({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", "--json-stream-data=none", path});
  // Exit code 3 only means qpdf warned (a repaired file, for instance).
  if (r.exit_code != 0 && r.exit_code != 3) throw std::runtime_error("qpdf --json failed on " + path + ": " + r.err);
  json_ = Json::parse(r.out);
  // In version 2 output "qpdf" is an array whose second element maps object keys to objects. The
  // pointer leads into json_, so json_ must stay unchanged and in place as long as it is used.
  objects_ = &json_["qpdf"][1];
  for (const Json& page : json_["pages"].items) page_refs_.push_back(page["object"].string);
}

// Table keys look like "obj:12 0 R". A stream entry holds its dictionary under "stream", any other
// object its value under "value"; an unknown reference ends at the null value.
const Json& PdfInspector::object(const std::string& ref) const {
  const Json& entry = (*objects_)["obj:" + ref];
  if (entry.has("stream")) return entry["stream"]["dict"];
  return entry["value"];
}

// Version 2 output marks real strings with a prefix such as "u:", so text that is wholly of the
// form "12 0 R" is a reference. One level is followed.
const Json& PdfInspector::resolve(const Json& value) const {
  static const std::regex reference("[0-9]+ [0-9]+ R");
  if (value.type == Json::Type::string && std::regex_match(value.string, reference)) return object(value.string);
  return value;
}

// Resources, the /XObject dictionary and its entries may each be given directly or by reference,
// hence the resolve() at every step. Images count when they are listed, whether or not the content
// draws them. If a page and a nested form use the same name, the entry visited later replaces the
// earlier one.
void PdfInspector::collect(const Json& resources, std::map<std::string, PdfImage>& out, int depth) const {
  if (depth > 8) return;  // a form that draws itself
  const Json& xobjects = resolve(resolve(resources)["/XObject"]);
  for (const auto& [name, value] : xobjects.members) {
    const Json& dict = resolve(value);
    if (dict["/Subtype"].string == "/Image")
      out[name.substr(1)] = PdfImage{value.string, dict};
    else if (dict["/Subtype"].string == "/Form")
      collect(dict["/Resources"], out, depth + 1);
  }
}

std::map<std::string, PdfImage> PdfInspector::page_images(int page) const {
  std::map<std::string, PdfImage> out;
  // Resources may be inherited from an ancestor in the page tree.
  const Json* node = &object(page_refs_.at(page));
  // Climbs until a node has /Resources or no parent is left. The bound ends the walk in a file
  // whose /Parent links form a loop.
  for (int up = 0; up < 32 && !node->has("/Resources") && node->has("/Parent"); ++up)
    node = &object((*node)["/Parent"].string);
  collect((*node)["/Resources"], out, 0);
  return out;
}

// qpdf takes the bare object number, so "12 0 R" is cut to "12". Exit code 3 is accepted as it is
// in the constructor.
std::string PdfInspector::raw_stream(const std::string& ref) const {
  const std::string num = ref.substr(0, ref.find(' '));
  const RunResult r = run({"qpdf", "--show-object=" + num, "--raw-stream-data", path_});
  if (r.exit_code != 0 && r.exit_code != 3) throw std::runtime_error("qpdf --show-object failed: " + r.err);
  return r.out;
}

// The specialized level undoes lossless filters but leaves lossy ones such as DCT in place, so a
// JPEG comes back as its JPEG bytes.
std::string PdfInspector::lossless_stream(const std::string& ref) const {
  const std::string num = ref.substr(0, ref.find(' '));
  const RunResult r = run({"qpdf", "--show-object=" + num, "--filtered-stream-data",
                           "--decode-level=specialized", path_});
  // qpdf cannot filter a stream it cannot decode; such a stream compares as stored.
  if (r.exit_code != 0 && r.exit_code != 3) return raw_stream(ref);
  return r.out;
}

}  // namespace sheafly::test
