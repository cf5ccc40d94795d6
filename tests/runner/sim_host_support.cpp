// The simulated Halcyon host of the channel tests, built into this folder's
// tests too.
#include "wkt/sim_host_support.cpp"
