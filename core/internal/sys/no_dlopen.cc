// dlopen for the static programs (linked with -Wl,--wrap=dlopen and
// --wrap=dlerror, cmake/StaticDeps.cmake): every call fails as for a missing
// library. A library loaded into a static program would get a libc of its
// own, from the glibc found at run time; the only callers are SQLite's
// extension loader and ICU's plugin loader, which these programs never use,
// and keeping glibc's dlopen out of reach also keeps its link warning quiet.
#include <stdio.h>

extern "C" char* __real_dlerror();

namespace {

thread_local char error_text[256];
thread_local bool error_pending = false;

}  // namespace

extern "C" void* __wrap_dlopen(const char* file, int /*mode*/) {
  snprintf(error_text, sizeof error_text, "%s: cannot open shared object file: the program is linked statically",
           file ? file : "(main program)");
  error_pending = true;
  return nullptr;
}

// Like dlerror, the text of the last failure on this thread, once.
extern "C" char* __wrap_dlerror() {
  if (!error_pending) return __real_dlerror();
  error_pending = false;
  return error_text;
}
