#include "pdf_checks.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <regex>
#include <stdexcept>

namespace sheafly::test {
namespace {

// Reads one binary PPM (P6, maxval 255) as pdftoppm writes it.
Raster read_ppm(const std::string& bytes) {
  std::size_t pos = 0;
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
  if (token() != "P6") throw std::runtime_error("not a P6 PPM");
  Raster r;
  r.width = std::stoi(token());
  r.height = std::stoi(token());
  if (token() != "255") throw std::runtime_error("unexpected PPM maxval");
  ++pos;  // the single whitespace before the samples
  r.rgb = bytes.substr(pos, static_cast<std::size_t>(r.width) * r.height * 3);
  if (r.rgb.size() != static_cast<std::size_t>(r.width) * r.height * 3) throw std::runtime_error("short PPM");
  return r;
}

}  // namespace

RunResult qpdf_check(const std::string& path) { return run({"qpdf", "--check", path}); }

int page_count(const std::string& path) {
  const RunResult r = run({"pdfinfo", path});
  if (r.exit_code != 0) return -1;
  std::smatch m;
  static const std::regex pages_line("(^|\n)Pages: +([0-9]+)");
  if (!std::regex_search(r.out, m, pages_line)) return -1;
  return std::stoi(m[2]);
}

std::vector<Raster> render_pages(const std::string& path, int dpi, const std::string& user_password) {
  TempDir dir;
  std::vector<std::string> argv = {"pdftoppm", "-r", std::to_string(dpi), path, dir / "p"};
  if (!user_password.empty()) argv.insert(argv.begin() + 1, {"-upw", user_password});
  const RunResult r = run(argv);
  if (r.exit_code != 0) throw std::runtime_error("pdftoppm failed on " + path + ": " + r.err);
  // pdftoppm pads the page number to the width of the last one, so the
  // sorted names are in page order.
  std::vector<Raster> pages;
  for (const std::string& name : list_dir(dir.path())) pages.push_back(read_ppm(read_bytes(dir / name)));
  return pages;
}

Raster render_page(const std::string& path, int page, int dpi) {
  TempDir dir;
  const std::string n = std::to_string(page);
  const RunResult r = run({"pdftoppm", "-r", std::to_string(dpi), "-f", n, "-l", n, "-singlefile", path, dir / "p"});
  if (r.exit_code != 0) throw std::runtime_error("pdftoppm failed on " + path + ": " + r.err);
  return read_ppm(read_bytes(dir / "p.ppm"));
}

double psnr(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<unsigned char>(a.rgb[i]) - static_cast<double>(static_cast<unsigned char>(b.rgb[i]));
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  const double mse = sum / static_cast<double>(a.rgb.size());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

PdfInspector::PdfInspector(const std::string& path) : path_(path) {
  const RunResult r = run({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", "--json-stream-data=none", path});
  // Exit code 3 only means qpdf warned (a repaired file, for instance).
  if (r.exit_code != 0 && r.exit_code != 3) throw std::runtime_error("qpdf --json failed on " + path + ": " + r.err);
  json_ = Json::parse(r.out);
  objects_ = &json_["qpdf"][1];
  for (const Json& page : json_["pages"].items) page_refs_.push_back(page["object"].string);
}

const Json& PdfInspector::object(const std::string& ref) const {
  const Json& entry = (*objects_)["obj:" + ref];
  if (entry.has("stream")) return entry["stream"]["dict"];
  return entry["value"];
}

const Json& PdfInspector::resolve(const Json& value) const {
  static const std::regex reference("[0-9]+ [0-9]+ R");
  if (value.type == Json::Type::string && std::regex_match(value.string, reference)) return object(value.string);
  return value;
}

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
  for (int up = 0; up < 32 && !node->has("/Resources") && node->has("/Parent"); ++up)
    node = &object((*node)["/Parent"].string);
  collect((*node)["/Resources"], out, 0);
  return out;
}

std::string PdfInspector::raw_stream(const std::string& ref) const {
  const std::string num = ref.substr(0, ref.find(' '));
  const RunResult r = run({"qpdf", "--show-object=" + num, "--raw-stream-data", path_});
  if (r.exit_code != 0 && r.exit_code != 3) throw std::runtime_error("qpdf --show-object failed: " + r.err);
  return r.out;
}

std::string PdfInspector::lossless_stream(const std::string& ref) const {
  const std::string num = ref.substr(0, ref.find(' '));
  const RunResult r = run({"qpdf", "--show-object=" + num, "--filtered-stream-data",
                           "--decode-level=generalized", path_});
  // qpdf cannot filter a stream it cannot decode; such a stream compares as stored.
  if (r.exit_code != 0 && r.exit_code != 3) return raw_stream(ref);
  return r.out;
}

}  // namespace sheafly::test
