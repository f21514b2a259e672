// bare-tk: the floor for the window's start-up time. A plain C++ Tk program
// that loads tkdnd, sizes its window like Sheafly's and enters the event loop.
#include <tcl.h>
#include <tk.h>

#include <cstdio>

int main(int, char **argv) {
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp *interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::fprintf(stderr, "bare-tk: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  Tcl_Eval(interp, "package require tkdnd");  // its absence is no failure
  Tcl_Eval(interp, "wm title . bare-tk; wm geometry . 600x560; wm resizable . 0 0");
  Tk_MainLoop();
  Tcl_DeleteInterp(interp);
  return 0;
}
