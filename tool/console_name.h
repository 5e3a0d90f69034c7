// SPDX-License-Identifier: MIT
// How a file name is shown in the program's messages.
#ifndef CART2POLAR_CONSOLE_NAME_H
#define CART2POLAR_CONSOLE_NAME_H

#include <string>
#include <string_view>

namespace cart2polar {

/// The name as the console shows it. A name without control characters
/// (bytes 0x01 to 0x1F and 0x7F) is shown byte for byte. One with them could
/// end a line early or send the terminal an escape sequence, and so pass a
/// forged message off as the program's: it is shown the way a POSIX shell
/// would have it typed, in single quotes with each run of control characters
/// as $'...' ("a\nb" gives 'a'$'\n''b', ESC gives $'\033').
std::string console_name(std::string_view name);

}  // namespace cart2polar

#endif  // CART2POLAR_CONSOLE_NAME_H
