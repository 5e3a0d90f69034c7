// SPDX-License-Identifier: MIT
// What the tests know of the cart2polar command: where it is, what it prints
// and what it writes, and the files they give it and read back exactly.
#ifndef CART2POLAR_TESTS_SUPPORT_COMMAND_H
#define CART2POLAR_TESTS_SUPPORT_COMMAND_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../fixtures.h"
#include "cart2polar/remap.h"
#include "reference_remap.h"

#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

namespace cart2polar {

namespace fs = std::filesystem;

inline const std::string banner = "Carthesian -> polar coordinate converter, kob//.pLWn. 2007\n";

// The tool under test: the one this build made, or another one named by the
// environment variable CART2POLAR_TOOL (such as an older build's, to show
// that a test catches what that one gets wrong).
inline std::string tool_path() {
  const char *chosen = std::getenv("CART2POLAR_TOOL");
  std::string path = chosen != nullptr && chosen[0] != '\0' ? chosen : CART2POLAR_TOOL;
#ifdef _WIN32
  // A cross build names the tool by its host path, which Wine shows as drive Z:.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
  for (char &c : path) {
    c = c == '/' ? '\\' : c;
  }
#endif
  return path;
}

// Standard output as the platform's console convention writes it: Windows
// ends its lines with CR LF. Result files are binary everywhere.
inline std::string console(const std::string &text) {
#ifdef _WIN32
  std::string converted;
  for (char c : text) {
    if (c == '\n') {
      converted += '\r';
    }
    converted += c;
  }
  return converted;
#else
  return text;
#endif
}

// A path's name as UTF-8 bytes with '/' between its parts, in C++17 (where
// generic_u8string gives std::string) as in C++20 (std::u8string).
inline std::string utf8_name(const fs::path &path) {
  const auto name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

// The path of a name given in UTF-8: bytes as they are on POSIX systems.
inline fs::path utf8_path(const std::string &name) {
#ifdef _WIN32
  return fs::u8path(name);
#else
  return fs::path(name);
#endif
}

inline std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string bytes_of(const texture &t) { return std::string(t.begin(), t.end()); }

// The result file a source file's bytes must give: its first 65,536 bytes,
// zeros past a short file's end, through the cell-by-cell formula.
inline std::string expected_result(const std::string &source) {
  texture in{};
  for (std::size_t i = 0; i < in.size() && i < source.size(); ++i) {
    in[i] = static_cast<std::uint8_t>(source[i]);
  }
  texture out;
  reference_remap(in, out);
  return bytes_of(out);
}

inline const std::string source_bytes = bytes_of(fixtures::noise_texture(0xC0FFEE));

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// A new folder of its own for each run of a test, so that tests of two builds
// run side by side never meet. Searchable by everyone (a test may run the tool
// as another user); its contents belong to the test.
inline fs::path make_scratch_folder(const std::string &prefix) {
  const fs::path base = fs::temp_directory_path();
#ifdef _WIN32
  std::random_device random;
  for (;;) {
    const fs::path folder = base / (prefix + std::to_string(random()));
    if (fs::create_directory(folder)) {
      return folder;
    }
  }
#else
  std::string name = (base / (prefix + "XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) {
    return {};
  }
  fs::permissions(name, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  return name;
#endif
}

inline std::string converted(const std::string &argument, const std::string &outname) {
  return banner + "Reading " + argument + ": ok.\nRemapping: ok.\nWriting " + outname + ": ok.\n\n";
}

inline std::string refused(const std::string &argument, const std::string &message) {
  return banner + "Reading " + argument + ": ok.\nRemapping: ok.\n" + message;
}

}  // namespace cart2polar

#endif  // CART2POLAR_TESTS_SUPPORT_COMMAND_H
