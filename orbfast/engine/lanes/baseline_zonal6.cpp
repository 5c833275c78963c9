// The engine's worker for the zonal6 model, for the baseline instruction set of the build's
// target.
#define KELVANE_LANES_NAMESPACE span_lanes_baseline
#define KELVANE_LANES_MODEL ZonalDynamics<6>
#include "orbfast/engine/span_lanes.hpp"
