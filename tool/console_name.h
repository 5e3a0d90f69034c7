// SPDX-License-Identifier: MIT
// How a file name is shown in the program's messages.
#ifndef CART2POLAR_CONSOLE_NAME_H
#define CART2POLAR_CONSOLE_NAME_H

#include <string>
#include <string_view>

namespace cart2polar {

/// The name as the console shows it. A name without control characters is
/// shown byte for byte. Control characters are the bytes 0x01 to 0x1F and
/// 0x7F, the characters U+0080 to U+009F (UTF-8 C2 80 to C2 9F, among them
/// the one-character escape U+009B) and the bytes 0x80 to 0x9F that are no
/// part of a valid UTF-8 sequence, which a terminal that takes 8-bit
/// controls (or a Latin-1 console) would obey. A name with them could end a
/// line early or send the terminal an escape sequence, and so pass a forged
/// message off as the program's: it is shown the way a POSIX shell would
/// have it typed, in single quotes with each run of control characters as
/// $'...' ("a\nb" gives 'a'$'\n''b', ESC gives $'\033', U+009B $'\302\233').
///
/// On Windows a name may also hold a lone UTF-16 surrogate, which the
/// program carries in its three-byte form (windows/wide.h) and which is no
/// valid UTF-8: it is shown as U+FFFD, so that every message is UTF-8.
std::string console_name(std::string_view name);

}  // namespace cart2polar

#endif  // CART2POLAR_CONSOLE_NAME_H
