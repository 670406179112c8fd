// The memory of one read by libfyaml. The library is linked with its
// allocation calls (malloc, calloc, realloc, free, strdup, asprintf ...)
// bound to the functions of yaml_arena.cc (cmake/fyaml.cmake), which take
// it from the arena of the read running on the thread. So a read never
// calls the library's own teardown: its parser, diagnostics and every block
// it holds go with the arena, at once, whatever state an error left them
// in. A block the library frees is kept for its later blocks of the same
// size and never handed to the rest of the program while the read lives;
// one it frees twice stays free. The arena's chunks are charged to the
// thread's budget (base/parse_budget.h); past it an allocation fails as on
// a full heap (errno ENOMEM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolva::yaml {

class ParseArena {
 public:
  // Becomes the thread's arena until destroyed; the one before it comes
  // back then (arenas end in the reverse order of their start).
  ParseArena();
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // The arena of the read running on this thread, null outside a read.
  static ParseArena* Current();

  // Whether an allocation was refused, for the budget or a full heap.
  bool Exhausted() const { return exhausted_; }
  // The bytes taken from the heap, blocks and their headers.
  size_t Reserved() const { return reserved_; }

  // Never throw: they run inside the library's C code.
  void* Allocate(size_t size) noexcept;
  void Release(void* block) noexcept;
  void* Resize(void* block, size_t size) noexcept;

  // What stands before each block (yaml_arena.cc).
  struct Header;

 private:
  void* carve(size_t capacity) noexcept;  // a new block's header and room

  size_t reserved_ = 0;
  bool exhausted_ = false;
  ParseArena* previous_;
  std::vector<void*> chunks_;  // each from the heap, released with the arena
  char* next_ = nullptr;       // the unused rest of the newest chunk
  size_t left_ = 0;
  // Freed blocks by size class, kept apart from the blocks themselves so a
  // write into a freed block cannot redirect a later allocation.
  std::vector<std::vector<Header*>> free_;
};

}  // namespace zolva::yaml
