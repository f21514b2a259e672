// The named destinations of a source document, read once and kept with it:
// split copies each page with a copier of its own, and a manual's name tree
// holds thousands of names. Private to this folder.
#pragma once

#include <string>
#include <unordered_map>

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

class NamedDestinations {
 public:
  /// The destination a name or string stands for, or null; the first entry
  /// of a name met twice. Borrowed: it lives as long as this index.
  pdf_obj* lookup(fz_context* c, pdf_document* doc, pdf_obj* name);

 private:
  void index(fz_context* c, pdf_document* doc);
  void add(fz_context* c, std::string key, pdf_obj* dest);

  // Held, so that a destination outlasts a repair that drops the document's
  // objects while a job reads it.
  std::unordered_map<std::string, HeldObj> by_name_;
  bool indexed_ = false;
};

}  // namespace sheafly::pdf
