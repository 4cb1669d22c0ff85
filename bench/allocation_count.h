// Every allocation of the process through operator new, counted: the
// benchmarks divide the count over a run by the reports it sent.
#pragma once

namespace bench {
long AllocationCount();
}
