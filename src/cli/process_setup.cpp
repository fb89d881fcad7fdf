#include "cli/process_setup.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/utf8_path.h"
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

namespace binrepack::cli {

#ifdef _WIN32
namespace {

UINT console_code_page = 0;

void RestoreConsole() {
  if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

}  // namespace

void SetUpProcess(int& argc, char**& argv) {
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
  }
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const UINT previous = GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    console_code_page = previous;
    std::atexit(RestoreConsole);
  }
}

bool ExplainedToExplorer(int argc) {
  if (argc > 1) return false;
  // A console of its own (one process attached: this one) means no Command Prompt started
  // the program; its window would close before anything printed could be read.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return false;
  MessageBoxW(nullptr,
              L"binrepack.exe is the command line and opens nothing by itself.\n\n"
              L"For the window, double-click binrepack-gui.exe (beside it in the release).\n"
              L"For the commands, run \"binrepack.exe --help\" in a Command Prompt or PowerShell.",
              L"binrepack", MB_OK | MB_ICONINFORMATION);
  return true;
}
#else
void SetUpProcess(int&, char**&) {
#if defined(__GLIBC__)
  // The C library gives each thread that allocates a heap of its own, each taking 64 MB of
  // address space and keeping the memory freed in it, while a worker uses a few MB: under a
  // limit on the address space (ulimit -v) the threads could not start, so there the main
  // thread's heap and one more, which the workers share, are all. Without a limit there are
  // four: over tiny entries, many threads sharing one heap wait longer for its lock than they
  // work, and a heap for every thread holds tens of MB more at the peak.
  struct rlimit address_space {};
  const bool limited =
      ::getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur != RLIM_INFINITY;
  mallopt(M_ARENA_MAX, limited ? 2 : 4);
#endif
}
bool ExplainedToExplorer(int) { return false; }
#endif

}  // namespace binrepack::cli
