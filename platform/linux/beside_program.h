#pragma once

#include <dlfcn.h>
#include <elf.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// What is wrong with the shared object `path` that the loader would not
// notice before mapping it: a file shorter than its own headers say, whose
// missing pages kill the process with SIGBUS when first touched. Nothing when
// its segments and section table lie within it, or when it is no 64-bit ELF
// file at all (the loader refuses those itself).
inline std::optional<std::string> cutShort(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;  // the loader says why
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) {
    return "it is shorter than an ELF header";
  }
  if (header.e_ident[EI_MAG0] != ELFMAG0 || header.e_ident[EI_MAG1] != ELFMAG1 ||
      header.e_ident[EI_MAG2] != ELFMAG2 || header.e_ident[EI_MAG3] != ELFMAG3 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  const auto within = [size](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  if (!within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr)) ||
      !within(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize)) {
    return "it is shorter than its header says";
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  if (!in.read(reinterpret_cast<char*>(segments.data()),
               static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)))) {
    return "its segment table cannot be read";
  }
  for (const auto& segment : segments) {
    if (segment.p_type == PT_LOAD && !within(segment.p_offset, segment.p_filesz)) {
      return "it is shorter than its segments say";
    }
  }
  return std::nullopt;
}

// What fixes a module that is missing or damaged.
inline constexpr const char* reinstallModules =
    " (reinstall the dictation program with its modules)";

// Loads a module that ships in the program's own folder (the folder of its
// real path, so that the program run through a link finds it too) and finds
// its entry point `symbol`, of type `Entry`. Returns the entry, or null with
// why and the fix in `failure` ("<what> could not be loaded: … (reinstall …)").
template <typename Entry>
Entry* entryBesideProgram(const char* fileName, const char* symbol, const std::string& what,
                          std::string& failure) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    failure = "the program's own folder is unknown: " + error.message();
    return nullptr;
  }
  const auto module = program.parent_path() / fileName;
  if (const auto damage = cutShort(module)) {
    failure = what + " " + fileName + " is damaged: " + *damage + reinstallModules;
    return nullptr;
  }
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  // glibc keeps dlerror's message for each thread.
  const char* reason = handle == nullptr ? ::dlerror() : nullptr;  // NOLINT(concurrency-mt-unsafe)
  if (handle == nullptr) {
    failure = what + " could not be loaded: " + (reason != nullptr ? reason : module.string()) +
              reinstallModules;
    return nullptr;
  }
  auto* entry = reinterpret_cast<Entry*>(::dlsym(handle, symbol));
  if (entry == nullptr) {
    failure = what + " " + fileName + " has no entry point" + reinstallModules;
  }
  return entry;
}
