// Texture files on POSIX and Windows: block reads, exclusive temporary files,
// checked writes and the final rename over the result name.
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "outname.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cart2polar {
namespace {

#ifdef _WIN32
using io_size = unsigned int;
using io_result = int;
// Without _O_BINARY the C runtime would translate line ends and take a 0x1A byte as the end of the
// file, which would corrupt texels.
int sys_open(const char *name, int flags, int mode) { return _open(name, flags | _O_BINARY, mode); }
io_result sys_read(int fd, void *data, io_size size) { return _read(fd, data, size); }
io_result sys_write(int fd, const void *data, io_size size) { return _write(fd, data, size); }
int sys_close(int fd) { return _close(fd); }
unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }
bool is_directory_mode(unsigned short mode) { return (mode & _S_IFMT) == _S_IFDIR; }
constexpr int read_flags = _O_RDONLY;
// _O_EXCL with _O_CREAT makes the open fail with EEXIST when the name is taken; create() relies on
// this for both the probe and the temporary file.
constexpr int create_flags = _O_WRONLY | _O_CREAT | _O_EXCL;
constexpr int create_mode = _S_IREAD | _S_IWRITE;
// rename() refuses to replace an existing file on Windows.
bool replace_file(const char *from, const char *to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
using io_size = std::size_t;
using io_result = ssize_t;
// O_CLOEXEC keeps the descriptor from passing to a program started by exec.
int sys_open(const char *name, int flags, int mode) { return ::open(name, flags | O_CLOEXEC, mode); }
io_result sys_read(int fd, void *data, io_size size) { return ::read(fd, data, size); }
io_result sys_write(int fd, const void *data, io_size size) { return ::write(fd, data, size); }
int sys_close(int fd) { return ::close(fd); }
unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }
bool is_directory_mode(mode_t mode) { return S_ISDIR(mode); }
constexpr int read_flags = O_RDONLY;
constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL;
constexpr int create_mode = 0666;  // narrowed by the umask, as for any new file
bool replace_file(const char *from, const char *to) { return std::rename(from, to) == 0; }
#endif

// Tries this many names before giving up; each try fails only when another
// file already holds the name.
constexpr int tempname_tries = 100;

// A name that stat cannot look up counts as no directory, so a result that does not exist yet
// passes.
bool is_directory(const std::string &name) {
  struct stat status;
  return stat(name.c_str(), &status) == 0 && is_directory_mode(status.st_mode);
}

}  // namespace

// An empty handle closes with success, which create() needs when outname already exists and its
// probe holds nothing. The member is cleared before the system call, so the destructor cannot
// close the same number again after it has been reused.
bool file_handle::close() {
  if (fd_ < 0) {
    return true;
  }
  const int fd = fd_;
  fd_ = -1;
  return sys_close(fd) == 0;
}

file_handle open_source(const char *name) {
  file_handle source(sys_open(name, read_flags, 0));
  if (!source) {
    return source;
  }
  // A directory may open for reading, but it holds no texture.
  struct stat status;
  // The open descriptor is asked, not the name, so the answer is about the very file that will be
  // read.
  if (fstat(source.get(), &status) != 0 || is_directory_mode(status.st_mode)) {
    return file_handle();
  }
  return source;
}

bool read_source(const file_handle &source, texture &texture_in) {
  std::size_t filled = 0;
  // One read may give fewer bytes than asked for, so each call continues at filled until the block
  // is full or the file ends.
  while (filled < texture_in.size()) {
    const io_result got =
        sys_read(source.get(), texture_in.data() + filled, static_cast<io_size>(texture_in.size() - filled));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (got == 0) {
      break;  // a short file
    }
    filled += static_cast<std::size_t>(got);
  }
  // A file of 100 bytes leaves filled at 100, and zeros are written from index 100 on.
  std::fill(texture_in.begin() + static_cast<std::ptrdiff_t>(filled), texture_in.end(), std::uint8_t{0});
  return true;
}

pending_result::~pending_result() {
  if (!tempname_.empty()) {
    // Closed before removal because Windows does not delete a file that the C runtime still holds
    // open.
    file_.close();
    std::remove(tempname_.c_str());
  }
  // Still set only when no commit succeeded, so what is removed is the empty file that create()
  // made.
  if (created_outname_) {
    std::remove(outname_.c_str());
  }
}

bool pending_result::create(const std::string &outname) {
  outname_ = outname;
  if (is_directory(outname)) {
    return false;
  }
  file_handle probe(sys_open(outname.c_str(), create_flags, create_mode));
  if (probe) {
    // Recorded at once, so that every later failure has the destructor remove the empty file.
    created_outname_ = true;
  } else if (errno != EEXIST) {
    return false;
  }
  if (!probe.close()) {
    return false;
  }

  // The process number keeps concurrent runs apart and n steps past names already taken: process
  // 42 tries 42-0, then 42-1.
  const std::string unique_base = std::to_string(process_id()) + "-";
  for (int n = 0; n < tempname_tries; ++n) {
    const std::string tempname = make_tempname(outname, unique_base + std::to_string(n));
    file_handle file(sys_open(tempname.c_str(), create_flags, create_mode));
    if (file) {
      tempname_ = tempname;
      file_ = std::move(file);
      return true;
    }
    // Only a taken name is worth another try; other errors end the search.
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

bool pending_result::commit(const texture &texture_out) {
  std::size_t written = 0;
  // A write may take only part of the data, so the loop goes on from written. A result of 0 counts
  // as failure, otherwise the loop could spin forever.
  while (written < texture_out.size()) {
    const io_result put = sys_write(file_.get(), texture_out.data() + written,
                                    static_cast<io_size>(texture_out.size() - written));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;  // the destructor removes the temporary file
    }
    written += static_cast<std::size_t>(put);
  }
  // A failing close can be the first report of a failed write.
  if (!file_.close() || !replace_file(tempname_.c_str(), outname_.c_str())) {
    return false;
  }
  // The temporary name is gone and outname now holds the result; with both members reset, the
  // destructor removes nothing.
  tempname_.clear();
  created_outname_ = false;
  return true;
}

}  // namespace cart2polar
