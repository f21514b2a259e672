#include "dnd_support.h"

#include <string>
#include <vector>

#include "drop_data.h"

namespace sheafly {
namespace {

const char* const TKDND_NORMALISER = "::tkdnd::xdnd::_normalise_data";
const char* const TKDND_ORIGINAL = "::sheafly::tkdnd_normalise_data";

// Selection data of a type Tk does not know arrives as a list of numbers
// ("0x66 0x69 ..."); known text types arrive as text.
std::string selection_bytes(Tcl_Obj* data) {
  int n = 0;
  Tcl_Obj** elems = nullptr;
  std::string text = tcl::text_of(data);
  if (text.rfind("0x", 0) == 0 && Tcl_ListObjGetElements(nullptr, data, &n, &elems) == TCL_OK) {
    std::string bytes;
    bytes.reserve(n);
    for (int i = 0; i < n; ++i) {
      int value = 0;
      if (Tcl_GetIntFromObj(nullptr, elems[i], &value) != TCL_OK) return text;
      bytes.push_back(static_cast<char>(value & 0xff));
    }
    return bytes;
  }
  return text;
}

}  // namespace

bool load_tkdnd(tcl::Interp& tcl) {
  try {
    tcl.call({"package", "require", "tkdnd"});
  } catch (const tcl::TclError&) {
    return false;
  }
  try {
    tcl.call({"namespace", "eval", "::sheafly", ""});
    tcl.call({"rename", TKDND_NORMALISER, TKDND_ORIGINAL});
  } catch (const tcl::TclError&) {
    return true;  // another tkdnd layout: keep its own reading
  }
  tcl::CommandHandle normaliser =
      tcl.command(TKDND_NORMALISER, [&tcl](const std::vector<Tcl_Obj*>& args) {
        if (args.size() != 2) throw tcl::TclError("wrong # args: should be \"_normalise_data type data\"");
        std::string type = tcl::text_of(args[0]);
        if (type.rfind("text/uri-list", 0) == 0)
          return tcl::list_of(decode_uri_list(selection_bytes(args[1])));
        return tcl.call({TKDND_ORIGINAL, tcl::Obj(args[0]), tcl::Obj(args[1])});
      });
  normaliser.release();  // it calls nothing but the interpreter
  return true;
}

}  // namespace sheafly
