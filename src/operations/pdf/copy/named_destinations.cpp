#include "operations/pdf/copy/named_destinations.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace sheafly::pdf {
namespace {

constexpr int MAX_DEPTH = 64;  // a deeper name tree is taken to be a loop

}  // namespace

// Links of a document often share targets (an index links to each page many
// times), and a name tree holds thousands of names: looking each one up walks
// the tree from its root, so the whole tree is read once instead. Where the
// catalog has a /Dests dictionary (PDF 1.1), MuPDF's readers use it alone.
void NamedDestinations::index(fz_context* c, pdf_document* doc) {
  indexed_ = true;
  pdf_obj* catalog = call(c, pdf_dict_get, call(c, pdf_trailer, doc), PDF_NAME(Root));
  if (pdf_obj* dests = call(c, pdf_dict_get, catalog, PDF_NAME(Dests))) {
    const int count = call(c, pdf_dict_len, dests);
    for (int k = 0; k < count; ++k)
      add(c, call(c, pdf_to_name, call(c, pdf_dict_get_key, dests, k)), call(c, pdf_dict_get_val, dests, k));
    return;
  }
  std::unordered_set<int> seen;  // a node met again ends a loop
  std::vector<std::pair<pdf_obj*, int>> nodes{
      {call(c, pdf_dict_get, call(c, pdf_dict_get, catalog, PDF_NAME(Names)), PDF_NAME(Dests)), 0}};
  while (!nodes.empty()) {
    auto [node, depth] = nodes.back();
    nodes.pop_back();
    if (!call(c, pdf_is_dict, node) || depth > MAX_DEPTH) continue;
    if (call(c, pdf_is_indirect, node) && !seen.insert(call(c, pdf_to_num, node)).second) continue;
    pdf_obj* names = call(c, pdf_dict_get, node, PDF_NAME(Names));
    const int count = call(c, pdf_array_len, names);
    for (int k = 0; k + 1 < count; k += 2) {
      pdf_obj* key = call(c, pdf_array_get, names, k);
      if (call(c, pdf_is_string, key))
        add(c, std::string(call(c, pdf_to_str_buf, key), call(c, pdf_to_str_len, key)),
            call(c, pdf_array_get, names, k + 1));
      else if (call(c, pdf_is_name, key))
        add(c, call(c, pdf_to_name, key), call(c, pdf_array_get, names, k + 1));
    }
    pdf_obj* kids = call(c, pdf_dict_get, node, PDF_NAME(Kids));
    for (int k = call(c, pdf_array_len, kids) - 1; k >= 0; --k)
      nodes.emplace_back(call(c, pdf_array_get, kids, k), depth + 1);
  }
}

void NamedDestinations::add(fz_context* c, std::string key, pdf_obj* dest) {
  if (by_name_.count(key)) return;
  by_name_.emplace(std::move(key), HeldObj(c, call(c, pdf_keep_obj, dest)));
}

pdf_obj* NamedDestinations::lookup(fz_context* c, pdf_document* doc, pdf_obj* name) {
  if (!indexed_) index(c, doc);
  const std::string key = call(c, pdf_is_name, name)
                              ? std::string(call(c, pdf_to_name, name))
                              : std::string(call(c, pdf_to_str_buf, name), call(c, pdf_to_str_len, name));
  auto found = by_name_.find(key);
  return found == by_name_.end() ? nullptr : found->second.get();
}

}  // namespace sheafly::pdf
