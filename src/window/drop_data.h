// What a drop delivers, turned into the paths the file list takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sheafly {

/// One element of a Tcl list and whether it was written in braces.
struct ListElement {
  std::string text;
  bool braced = false;
};

/// Reads `s` the way Tcl reads a list (elements apart at ASCII white space,
/// braces, quotes, backslashes). False when `s` is no well-formed list.
bool read_tcl_list(std::string_view s, std::vector<ListElement>& out);

/// Whether the list takes `path`: an existing regular file whose name ends
/// in ".pdf" (any case) and which readers take for a PDF ("%PDF-" within its
/// first 1,024 bytes; an empty file is none). The one rule for the dialog, a
/// drop and the files the program is started with.
bool is_pdf_file(const std::string& path);

/// The PDF paths in tkdnd's drop data (a Tcl list): braced elements first,
/// then the bare ones; only the files is_pdf_file takes. Elements are read as Tcl writes them, so names holding braces,
/// backslashes or an ideographic space (which Tcl never braces) stay whole.
/// Text that is no well-formed list is cut at "{...}" stretches and white space.
std::vector<std::string> parse_drop_data(std::string_view data);

/// What a drop adds to the list, and how many dropped items it passed over.
struct DroppedFiles {
  std::vector<std::string> files;
  std::size_t skipped = 0;
};

/// The drop data read as parse_drop_data reads it, but a dropped folder
/// gives the PDF files directly inside it, in natural name order (scan2.pdf
/// before scan10.pdf); a folder without any, a file that is no PDF and a
/// path that is gone count as skipped.
DroppedFiles take_dropped(std::string_view data);

/// Natural name order: runs of digits compare by their value.
bool natural_less(const std::string& a, const std::string& b);

/// The paths in a text/uri-list body (UTF-8 bytes): one URI a line, "#" lines
/// skipped, "file://host" stripped, %XX decoded to bytes (so UTF-8 names survive).
std::vector<std::string> decode_uri_list(std::string_view body);

}  // namespace sheafly
