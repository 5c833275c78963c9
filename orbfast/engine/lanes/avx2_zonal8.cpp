// The engine's worker for the zonal8 model, built for processors with AVX2 (compiled with
// -mavx2; span_engine.cpp runs it only where the processor has AVX2). Same bits as the
// baseline build: see span_lanes.hpp.
#define KELVANE_LANES_NAMESPACE span_lanes_avx2
#define KELVANE_LANES_MODEL ZonalDynamics<8>
#include "orbfast/engine/span_lanes.hpp"
