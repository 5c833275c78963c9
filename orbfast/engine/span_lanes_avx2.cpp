// The engine's worker built for processors with AVX2 (compiled with -mavx2; the
// dispatcher in span_engine.cpp runs it only where the processor has AVX2). Same bits as
// the baseline build: see span_lanes.hpp.
#define KELVANE_LANES_NAMESPACE span_lanes_avx2
#include "orbfast/engine/span_lanes.hpp"
