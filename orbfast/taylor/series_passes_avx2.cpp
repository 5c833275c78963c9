// The GEqOE series' passes built for processors with AVX2 (compiled with -mavx2; run only
// where the processor has it). Same bits as the baseline build: see series_passes_isa.hpp.
#define KELVANE_SERIES_NAMESPACE series_passes_avx2
#include "orbfast/taylor/series_passes_isa.hpp"
