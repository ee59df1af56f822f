// Read by jemalloc as it starts: allocations of 4 MB and more go to an arena of
// their own, which useHugePagesForLargeTables gives huge pages. Tables that
// large are filled in whole. Below that bound the load would be faster still,
// but sparse tables would fill whole 2 MB pages and resident memory grow by
// some 5 MB.
extern "C" {
const char* malloc_conf = "oversize_threshold:4194304";
}
