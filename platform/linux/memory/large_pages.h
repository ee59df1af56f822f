#pragma once

// Asks the process's allocator to back its oversized allocations (see
// oversized_allocations.cc) with 2 MB pages where the kernel allows it, before
// the decoder's model is loaded. Loading touches some 80 MB of fresh memory,
// and on a virtual machine each 4 KB page fault costs about 11 µs, close to
// half of the load; the language model's 24 MB of tables, read in whole, then
// take a dozen faults instead of six thousand. Does nothing when the process
// does not run on jemalloc, and nothing the second time.
void useHugePagesForLargeTables();
