// Process-wide tuning of the C library's allocator, made once at the entry.
#pragma once

namespace zolva {

// glibc gives the top of its heap back to the system whenever more than a
// little is free there, so a loop that allocates and frees a few hundred
// KiB per step (large messages, their JSON, their records) grows and shrinks
// the heap every step and pays page faults for the same memory again and
// again. Keep up to 32 MiB of freed heap for reuse; blocks of 1 MiB and more
// still come from their own mappings and go back as soon as they are freed.
// Threads share a few arenas, so address space does not grow per thread.
// Elsewhere it does nothing.
void TuneAllocator();

// Hands freed memory back to the system in every arena, for after a large
// message is gone: its buffers were freed on the transport's threads, whose
// arenas the thread that goes on working never reuses. Elsewhere it does
// nothing.
void ReleaseFreeMemory();

}  // namespace zolva
