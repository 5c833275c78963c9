// The engine's worker for the j2 model, for the baseline instruction set of the build's
// target.
#define KELVANE_LANES_NAMESPACE span_lanes_baseline
#define KELVANE_LANES_MODEL J2Dynamics
#include "orbfast/engine/span_lanes.hpp"
