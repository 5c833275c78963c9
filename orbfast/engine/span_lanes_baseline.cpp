// The engine's worker for the baseline instruction set of the build's target.
#define KELVANE_LANES_NAMESPACE span_lanes_baseline
#include "orbfast/engine/span_lanes.hpp"
