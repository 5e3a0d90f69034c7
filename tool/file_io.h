// Texture files: reading a source block and writing a result without ever
// leaving a half-written file under the result's name.
#ifndef CART2POLAR_FILE_IO_H
#define CART2POLAR_FILE_IO_H

#include <string>

#include "cart2polar/remap.h"

namespace cart2polar {

/// An open file descriptor, closed when it goes out of scope.
class file_handle {
 public:
  file_handle() = default;
  explicit file_handle(int fd) : fd_(fd) {}
  file_handle(const file_handle &) = delete;
  file_handle &operator=(const file_handle &) = delete;
  file_handle(file_handle &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  file_handle &operator=(file_handle &&other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~file_handle() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Closes the descriptor now; false when the close reports an error.
  bool close();

 private:
  int fd_ = -1;
};

/// Opens name for binary reading. The handle is empty when the file cannot be
/// opened or names a directory.
file_handle open_source(const char *name);

/// Reads the first texture_size bytes of the source into texture_in. The
/// texels past the end of a shorter file are set to 0. Gives false on an I/O
/// error, as opposed to reaching the end of the file.
bool read_source(const file_handle &source, texture &texture_in);

/// A result on its way to outname: a new temporary file beside it. The
/// temporary file is removed when this goes out of scope uncommitted.
class pending_result {
 public:
  pending_result() = default;
  pending_result(const pending_result &) = delete;
  pending_result &operator=(const pending_result &) = delete;
  ~pending_result();

  /// Makes sure outname can be created, then creates the temporary file,
  /// exclusively, in its folder. When nothing stands under outname yet, an
  /// empty file is created there first, as any writer would, so that a name
  /// the system refuses is found before anything is written; it is removed
  /// again if the result never arrives. Gives false when outname names a
  /// directory or either step fails.
  bool create(const std::string &outname);

  /// Writes the texture to the temporary file, closes it and moves it over
  /// outname. Gives false when any step fails; the temporary file is then
  /// removed and whatever stood under outname is left as it was.
  bool commit(const texture &texture_out);

 private:
  file_handle file_;
  std::string outname_;
  std::string tempname_;
  bool created_outname_ = false;
};

}  // namespace cart2polar

#endif  // CART2POLAR_FILE_IO_H
