// Read by jemalloc as it starts: allocations of 3 MB and more go to an arena of
// their own, which useHugePagesForLargeTables gives huge pages. At load these
// are the language model's 24 MB of tables and the 3.5 to 4 MB hash tables of its
// words and of the dictionary's, all filled throughout; the hash tables' look-ups
// then miss the TLB less too. With a 64 KB bound the load would be faster
// still, but sparse tables would fill whole 2 MB pages and resident memory grow
// by some 5 MB.
extern "C" {
const char* malloc_conf = "oversize_threshold:3145728";
}
