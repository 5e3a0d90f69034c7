// The command's system calls on Windows: the argument, the console, block
// reads, and results written to a temporary file and moved into place.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "outname.h"
#include "system.h"

namespace cart2polar {
namespace {

// Tries this many names before giving up; each try fails only when another
// file already holds the name.
constexpr int tempname_tries = 100;

bool is_directory(const std::string &name) {
  struct _stat64 status;
  return _stat64(name.c_str(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR;
}

}  // namespace

void start_process() {}

bool first_argument(int argc, char **argv, std::string &argument) {
  if (argc <= 1) {
    return false;
  }
  argument = argv[1];
  return true;
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool source_file::open(const std::string &name) {
  close();
  fd_ = _open(name.c_str(), _O_RDONLY | _O_BINARY);
  if (fd_ < 0) {
    return false;
  }
  // A directory may open for reading, but it holds no texture.
  struct _stat64 status;
  if (_fstat64(fd_, &status) != 0 || (status.st_mode & _S_IFMT) == _S_IFDIR) {
    close();
    return false;
  }
  return true;
}

bool source_file::read(texture &texture_in) {
  std::size_t filled = 0;
  while (filled < texture_in.size()) {
    const int got = _read(fd_, texture_in.data() + filled, static_cast<unsigned>(texture_in.size() - filled));
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;  // a short file
    }
    filled += static_cast<std::size_t>(got);
  }
  std::fill(texture_in.begin() + static_cast<std::ptrdiff_t>(filled), texture_in.end(), std::uint8_t{0});
  return true;
}

void source_file::close() {
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
}

bool result_file::create(const std::string &outname) {
  outname_ = outname;
  if (is_directory(outname)) {
    return false;
  }
  const std::string unique_base = std::to_string(_getpid()) + "-";
  for (int n = 0; n < tempname_tries; ++n) {
    const std::string tempname = make_tempname(outname, unique_base + std::to_string(n));
    fd_ = _open(tempname.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd_ >= 0) {
      tempname_ = tempname;
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

bool result_file::write(const texture &texture_out) {
  std::size_t written = 0;
  while (written < texture_out.size()) {
    const int put =
        _write(fd_, texture_out.data() + written, static_cast<unsigned>(texture_out.size() - written));
    if (put <= 0) {
      return false;
    }
    written += static_cast<std::size_t>(put);
  }
  // A failing close can be the first report of a failed write.
  const int fd = fd_;
  fd_ = -1;
  return _close(fd) == 0;
}

bool result_file::put_in_place() {
  // rename() refuses to replace an existing file on Windows.
  if (MoveFileExA(tempname_.c_str(), outname_.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    return false;
  }
  tempname_.clear();
  return true;
}

void result_file::discard() {
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
  if (!tempname_.empty()) {
    std::remove(tempname_.c_str());
    tempname_.clear();
  }
}

}  // namespace cart2polar
