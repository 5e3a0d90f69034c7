// SPDX-License-Identifier: MIT
// The remap library's entry point for JavaScript: a standalone WebAssembly
// module with two fixed textures in its memory. JavaScript writes the source
// texture at source(), calls remap(), and reads the table at table(). Nothing
// is allocated, so the memory never grows and the two addresses stay put.
#include <cstdint>

#include "cart2polar/remap.h"

namespace {
cart2polar::texture source_texture;
cart2polar::texture table_texture;
}  // namespace

extern "C" {

/// The address of the 65,536-byte source texture in the module's memory.
__attribute__((export_name("source"))) std::uint8_t *source() { return source_texture.data(); }

/// The address of the 65,536-byte table that remap() fills.
__attribute__((export_name("table"))) std::uint8_t *table() { return table_texture.data(); }

/// Remaps the source texture into the table (cart2polar::remap_to_polar).
__attribute__((export_name("remap"))) void remap() {
  cart2polar::remap_to_polar(source_texture, table_texture);
}
}
