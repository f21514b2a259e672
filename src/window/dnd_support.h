// Loading tkdnd, with our own reading of dropped file lists.
#pragma once

#include "tk/tcl_interp.h"

namespace sheafly {

/// `package require tkdnd`; true when it loaded. Then swaps tkdnd's reading of
/// text/uri-list for ours: tkdnd 2.6 turns each percent-escaped byte into a
/// Latin-1 character (mangling every non-ASCII name) and cuts at any white space.
bool load_tkdnd(tcl::Interp& tcl);

}  // namespace sheafly
