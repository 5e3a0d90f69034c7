// SPDX-License-Identifier: MIT
// Reference remap: the resampling formula evaluated cell by cell, as plainly as
// it is defined. Tests compare the shipped remap with it; the benchmark times it.
#ifndef CART2POLAR_REFERENCE_REMAP_H
#define CART2POLAR_REFERENCE_REMAP_H

#include "cart2polar/remap.h"

namespace cart2polar {

/// Source offset y * 256 + x that ring r, angle step phi samples, before any
/// wrapping: 0 to 65,791 for r and phi in 0..255.
long reference_source_offset(int r, int phi);

/// The whole remap with a cosine and a sine per cell, offsets wrapped modulo
/// 65,536 like the shipped one.
void reference_remap(const texture &texture_in, texture &texture_out);

}  // namespace cart2polar

#endif  // CART2POLAR_REFERENCE_REMAP_H
