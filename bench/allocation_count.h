// Every allocation of the process through malloc, calloc and realloc (and
// so through operator new), counted: the benchmarks divide the count over a
// run by the reports it sent. A sanitizer build keeps its own allocator and
// counts nothing.
#pragma once

namespace bench {
long AllocationCount();
}
