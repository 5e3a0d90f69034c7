// SPDX-License-Identifier: MIT
// How a file name is shown in the program's messages.
#include "console_name.h"

#include <algorithm>

namespace cart2polar {
namespace {

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F;
}

// The escape within $'...' that stands for a control character.
std::string escape(char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default: {
      const auto byte = static_cast<unsigned char>(c);
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7))};
      return std::string(octal, sizeof octal);
    }
  }
}

}  // namespace

std::string console_name(std::string_view name) {
  if (std::none_of(name.begin(), name.end(), is_control)) {
    return std::string(name);
  }
  std::string shown = "'";
  bool in_controls = false;  // inside a $'...' run
  for (const char c : name) {
    if (is_control(c)) {
      shown += in_controls ? "" : "'$'";
      shown += escape(c);
      in_controls = true;
      continue;
    }
    if (in_controls) {
      shown += "''";  // ends the $'...' run and opens the quotes again
      in_controls = false;
    }
    shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  shown += "'";
  if (shown.compare(0, 3, "''$") == 0) {
    shown.erase(0, 2);  // a name that starts with a control character needs no empty quotes first
  }
  return shown;
}

}  // namespace cart2polar
