// SPDX-License-Identifier: MIT
// How a file name is shown in the program's messages.
#include "console_name.h"

#include <cstddef>

namespace cart2polar {
namespace {

// What a name is made of, as far as showing it goes.
enum class piece_kind {
  plain,      // shown as it is
  control,    // shown as $'...' escapes, byte by byte
  surrogate,  // a lone surrogate in its three-byte form: shown as U+FFFD on Windows
};

struct piece {
  std::size_t length;
  piece_kind kind;
};

constexpr char replacement_character[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

unsigned byte_at(std::string_view name, std::size_t i) { return static_cast<unsigned char>(name[i]); }

bool is_continuation(unsigned byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence that starts at name[i] (no overlong
// form, no surrogate, nothing past U+10FFFF), or 0 when none does.
std::size_t utf8_length(std::string_view name, std::size_t i) {
  const unsigned lead = byte_at(name, i);
  std::size_t length = 0;
  unsigned lowest = 0x80;  // the range the second byte must lie in
  unsigned highest = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = lead == 0xE0 ? 0xA0 : lowest;
    highest = lead == 0xED ? 0x9F : highest;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = lead == 0xF0 ? 0x90 : lowest;
    highest = lead == 0xF4 ? 0x8F : highest;
  } else {
    return 0;
  }
  if (name.size() - i < length) {
    return 0;
  }
  const unsigned second = byte_at(name, i + 1);
  if (second < lowest || second > highest) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation(byte_at(name, i + k))) {
      return 0;
    }
  }
  return length;
}

#ifdef _WIN32
// Whether a lone surrogate's three-byte form (ED A0..BF 80..BF) starts at name[i].
bool is_surrogate_form(std::string_view name, std::size_t i) {
  return name.size() - i >= 3 && byte_at(name, i) == 0xED && byte_at(name, i + 1) >= 0xA0 &&
         is_continuation(byte_at(name, i + 1)) && is_continuation(byte_at(name, i + 2));
}
#endif

piece piece_at(std::string_view name, std::size_t i) {
  const unsigned byte = byte_at(name, i);
  if (byte < 0x80) {
    return {1, (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F ? piece_kind::control : piece_kind::plain};
  }
  const std::size_t length = utf8_length(name, i);
  if (length == 2 && byte == 0xC2 && byte_at(name, i + 1) <= 0x9F) {
    return {2, piece_kind::control};  // U+0080 to U+009F
  }
  if (length > 0) {
    return {length, piece_kind::plain};
  }
#ifdef _WIN32
  // A POSIX name holds bytes, and these are three lone ones there.
  if (is_surrogate_form(name, i)) {
    return {3, piece_kind::surrogate};
  }
#endif
  return {1, byte <= 0x9F ? piece_kind::control : piece_kind::plain};
}

// The escape within $'...' that stands for a byte of a control character.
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

// The piece as it stands in the name or between quotes.
std::string shown_piece(std::string_view text, piece_kind kind) {
  return kind == piece_kind::surrogate ? std::string(replacement_character) : std::string(text);
}

}  // namespace

std::string console_name(std::string_view name) {
  bool has_controls = false;
  std::string plain;  // the name as shown when it holds no control characters
  for (std::size_t i = 0; i < name.size();) {
    const piece p = piece_at(name, i);
    has_controls = has_controls || p.kind == piece_kind::control;
    plain += shown_piece(name.substr(i, p.length), p.kind);
    i += p.length;
  }
  if (!has_controls) {
    return plain;
  }
  std::string shown = "'";
  bool in_controls = false;  // inside a $'...' run
  for (std::size_t i = 0; i < name.size();) {
    const piece p = piece_at(name, i);
    const std::string_view text = name.substr(i, p.length);
    i += p.length;
    if (p.kind == piece_kind::control) {
      shown += in_controls ? "" : "'$'";
      for (const char c : text) {
        shown += escape(c);
      }
      in_controls = true;
      continue;
    }
    if (in_controls) {
      shown += "''";  // ends the $'...' run and opens the quotes again
      in_controls = false;
    }
    for (const char c : shown_piece(text, p.kind)) {
      shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
  }
  shown += "'";
  if (shown.compare(0, 3, "''$") == 0) {
    shown.erase(0, 2);  // a name that starts with a control character needs no empty quotes first
  }
  return shown;
}

}  // namespace cart2polar
