// Compiled by the layer check with one header and one layer's target: the
// include either finds the header or fails the build.
#include KL_PROBE_HEADER
