// What the program sets up before it reads its arguments.
#pragma once

namespace binrepack::cli {

// On Windows: the arguments become UTF-8 (read from the wide command line, so that any file
// name arrives whole, not only those of the ANSI code page), the standard streams carry bytes
// unchanged (inflate and deflate write binary data to "-"; text lines end in LF as on other
// systems), and the console shows UTF-8 until the program ends. With the GNU C library, the
// threads share two heaps (the default gives each its own, 64 MB of address space apiece).
void SetUpProcess(int& argc, char**& argv);

// On Windows, when the program was started with no arguments and no console of a parent (a
// double-click in Explorer): says in a message box that it is the command line and points at
// binrepack-gui.exe, and returns true. Otherwise (and elsewhere) it does nothing.
bool ExplainedToExplorer(int argc);

}  // namespace binrepack::cli
