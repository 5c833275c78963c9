// The GEqOE series' passes for the baseline instruction set of the build's target.
#define KELVANE_SERIES_NAMESPACE series_passes_baseline
#include "orbfast/taylor/series_passes_isa.hpp"
