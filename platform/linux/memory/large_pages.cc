#include "platform/linux/memory/large_pages.h"

#include <dlfcn.h>
#include <jemalloc/jemalloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

using Control = int(const char*, void*, std::size_t*, void*, std::size_t);
using HooksPointer = extent_hooks_t*;

extent_hooks_t oversizeHooks;
extent_alloc_t* defaultAlloc = nullptr;

void* allocOnHugePages(extent_hooks_t* hooks, void* address, std::size_t size,
                       std::size_t alignment, bool* zero, bool* commit, unsigned arena) {
  if (size >= hugePage && alignment < hugePage) alignment = hugePage;
  void* memory = defaultAlloc(hooks, address, size, alignment, zero, commit, arena);
  // Advice only: refused, the memory is served in small pages as before.
  if (memory != nullptr) ::madvise(memory, size, MADV_HUGEPAGE);
  return memory;
}

// The oversize arena comes after the automatic ones and exists once the first
// oversized allocation has been made. Its hooks stay the default ones but for
// the mapping of new memory.
void installHooks(Control* control) {
  unsigned automaticArenas = 0;
  std::size_t size = sizeof automaticArenas;
  if (control("opt.narenas", &automaticArenas, &size, nullptr, 0) != 0) return;
  std::size_t oversized = 0;
  size = sizeof oversized;
  if (control("opt.oversize_threshold", &oversized, &size, nullptr, 0) != 0 || oversized == 0) {
    return;
  }
  // Through malloc itself, which the arena serves; volatile, lest the pair be
  // optimised away.
  void* volatile first = std::malloc(oversized);  // NOLINT(cppcoreguidelines-no-malloc)
  std::free(first);                               // NOLINT(cppcoreguidelines-no-malloc)

  const std::string hooksName = "arena." + std::to_string(automaticArenas) + ".extent_hooks";
  extent_hooks_t* current = nullptr;
  size = sizeof(HooksPointer);
  if (control(hooksName.c_str(), &current, &size, nullptr, 0) != 0) return;
  oversizeHooks = *current;
  defaultAlloc = current->alloc;
  oversizeHooks.alloc = allocOnHugePages;
  HooksPointer replacement = &oversizeHooks;
  // Refused, the arena keeps its own hooks: small pages, nothing else lost.
  control(hooksName.c_str(), nullptr, nullptr, &replacement, sizeof(HooksPointer));
}

}  // namespace

void useHugePagesForLargeTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto* control = reinterpret_cast<Control*>(::dlsym(RTLD_DEFAULT, "mallctl"))) {
      installHooks(control);
    }
  });
}
