// SPDX-License-Identifier: MIT
// Names between UTF-8 and UTF-16, lone surrogates included.
#include "windows/wide.h"

#include <cstdint>

namespace cart2polar {
namespace {

// Converts names in both directions, one code point at a time. narrow() joins surrogate pairs and
// hands each value to append_utf8(); widen() sizes a buffer and leaves the work to widen_into(),
// which loops over decode_one() and splits large values into pairs again. The two directions agree
// because neither the encoder nor the decoder rejects surrogate values.
static_assert(sizeof(wchar_t) == 2, "Windows names are 16-bit units");

constexpr std::uint32_t replacement = 0xFFFD;

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Surrogates get no special case: 0xD800 takes the three-byte branch and becomes ED A0 80.
void append_utf8(std::string &bytes, std::uint32_t c) {
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xC0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes += static_cast<char>(0xE0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the sequence starting at bytes[i] and moves i past it; a byte that
// starts no valid sequence (a stray continuation byte, an overlong or cut-off
// sequence, a value past U+10FFFF) is consumed alone and gives U+FFFD.
std::uint32_t decode_one(std::string_view bytes, std::size_t &i) {
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  const std::uint32_t lead = byte(i);
  std::size_t length = 0;
  std::uint32_t c = 0;
  std::uint32_t smallest = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // C0 and C1 could only start overlong forms, and leads from F5 up only values past U+10FFFF, so
  // both fall through to the replacement.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    smallest = 0x10000;
  } else {
    ++i;
    return replacement;
  }
  // i is below bytes.size() here, so the subtraction cannot wrap, and the loop below never reads
  // past the end.
  if (bytes.size() - i < length) {
    ++i;
    return replacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint32_t next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      // Only the lead is skipped, so the byte that broke the sequence is decoded afresh: E2 41
      // gives U+FFFD, then "A".
      ++i;
      return replacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // E0 80 80 yields 0, below 0x800; F4 90 80 80 yields 0x110000, above the limit.
  if (c < smallest || c > 0x10FFFF) {
    ++i;
    return replacement;
  }
  i += length;
  return c;  // a surrogate here is a lone one that narrow() kept
}

}  // namespace

std::string narrow(std::wstring_view wide) {
  std::string bytes;
  bytes.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(wide[i]);
    if (is_high_surrogate(c) && i + 1 < wide.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(wide[i + 1]);
      if (is_low_surrogate(low)) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(bytes, c);
  }
  return bytes;
}

std::wstring widen(std::string_view bytes) {
  std::wstring wide(bytes.size(), L'\0');
  // Trims the unused tail: E2 82 AC starts with three units and keeps one.
  wide.resize(widen_into(bytes, &wide[0]));
  return wide;
}

// Writes no terminating null; the returned count alone marks the end.
std::size_t widen_into(std::string_view bytes, wchar_t *wide) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t c = decode_one(bytes, i);
    if (c < 0x10000) {
      wide[units++] = static_cast<wchar_t>(c);
    } else {  // four bytes, two units
      c -= 0x10000;
      wide[units++] = static_cast<wchar_t>(0xD800 + (c >> 10));
      wide[units++] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return units;
}

}  // namespace cart2polar
