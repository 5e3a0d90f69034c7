// SPDX-License-Identifier: MIT
// Names between the program's UTF-8 strings and the UTF-16 of Windows calls.
//
// Every name Windows hands over survives the trip to UTF-8 and back exactly,
// even one holding a lone surrogate (which NTFS allows): such a unit is kept
// in its three-byte form, as in WTF-8, instead of being replaced.
#ifndef CART2POLAR_WINDOWS_WIDE_H
#define CART2POLAR_WINDOWS_WIDE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace cart2polar {

/// UTF-16 (one wchar_t per 16-bit unit) to UTF-8; a lone surrogate becomes
/// its three-byte form.
std::string narrow(std::wstring_view wide);

/// UTF-8 to UTF-16, the reverse of narrow(): narrow()'s output comes back
/// unit for unit. A byte that starts no valid sequence becomes U+FFFD.
std::wstring widen(std::string_view bytes);

/// widen() into wide, which holds at least bytes.size() units (no byte gives
/// more than one): nothing is allocated. Gives the number of units written.
std::size_t widen_into(std::string_view bytes, wchar_t *wide);

}  // namespace cart2polar

#endif  // CART2POLAR_WINDOWS_WIDE_H
