#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

// Opens a module that ships in the program's own folder: the folder of its
// real path, so that the program run through a link finds it too. Returns the
// handle, or null with why in `failure` ("<what> could not be loaded: …").
inline void* openBesideProgram(const char* fileName, const std::string& what,
                               std::string& failure) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    failure = "the program's own folder is unknown: " + error.message();
    return nullptr;
  }
  const auto module = program.parent_path() / fileName;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    failure = what + " could not be loaded: " + (reason != nullptr ? reason : module.string());
  }
  return handle;
}
