// The engine's worker for the zonal8 model, for the baseline instruction set of the build's
// target.
#define KELVANE_LANES_NAMESPACE span_lanes_baseline
#define KELVANE_LANES_MODEL ZonalDynamics<8>
#include "orbfast/engine/span_lanes.hpp"
