#include "support/alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {

// One scope at a time, in one thread.
bool armed = false;
bool refused = false;
std::size_t allowed = 0;

void* Allocate(std::size_t size) {
  if (armed) {
    if (allowed == 0) {
      refused = true;
      throw std::bad_alloc();
    }
    --allowed;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

namespace fixture {

FailingAllocations::FailingAllocations(std::size_t allowedCount) {
  allowed = allowedCount;
  refused = false;
  armed = true;
}

FailingAllocations::~FailingAllocations() { armed = false; }

bool FailingAllocations::Refused() const { return refused; }

}  // namespace fixture

// The replaceable allocation functions; the others (nothrow, aligned) are
// defined by the library in terms of these or stay the library's own.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
