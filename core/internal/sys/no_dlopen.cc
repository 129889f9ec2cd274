// dlopen for the static programs, which load no shared object: glibc's own
// would need, at run time, the shared libraries of the glibc the program was
// linked with. Only SQLite's extension loader and ICU's plugin loader refer
// to it there, neither of which the programs use; both report the failure.
#include <dlfcn.h>

extern "C" void* dlopen(const char* /*file*/, int /*mode*/) noexcept { return nullptr; }
