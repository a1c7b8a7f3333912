#pragma once

// Memory that runs out on demand. The binary this is linked into gets its own
// global operator new; while a FailingAllocations object lives, every
// allocation after the first `allowed` ones raises std::bad_alloc, as when
// memory is exhausted for good. malloc and the runtime's exception storage
// are not affected.
//
// Code inside the scope must not allocate on its own behalf (no gtest
// assertions, no strings): note what happened, leave the scope, then check.

#include <cstddef>

namespace fixture {

class FailingAllocations {
 public:
  explicit FailingAllocations(std::size_t allowed);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // Whether an allocation was refused since the scope began.
  bool Refused() const;
};

// Notes the largest allocation made while it lives, refusing none.
class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  std::size_t Largest() const;
};

}  // namespace fixture
