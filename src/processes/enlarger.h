#pragma once

#include "tonvella/profiles/spectrum.h"

// A colour enlarger: a halogen lamp behind heat glass, and a magenta and a yellow filter that can be dialled in.
namespace tonvella::enlarger {

/// What falls on the negative.
Spectrum exposingLight();

/// The fraction of the light that passes the filters. A filter value of 100 is one unit of density.
Spectrum filtration(double magenta, double yellow);

}  // namespace tonvella::enlarger
