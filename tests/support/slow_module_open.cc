// Preloaded into the program by a test: the speech module's open takes as
// many seconds as DICTATION_SLOW_OPEN_SECONDS says, as an open on a file
// system that hangs would.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const auto realOpen = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
  const char* seconds = std::getenv("DICTATION_SLOW_OPEN_SECONDS");
  if (file != nullptr && seconds != nullptr &&
      std::strstr(file, "libdictation_linux_services") != nullptr) {
    ::sleep(static_cast<unsigned>(std::atoi(seconds)));
  }
  return realOpen(file, mode);
}
