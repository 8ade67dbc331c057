// Opening a pupil list given by its path.
#pragma once

#include <cstddef>
#include <string>

namespace import {

// A descriptor open for reading on a regular file. Opening never blocks, so
// a FIFO without a writer cannot hold the whole program, and anything but a
// regular file is refused: a device such as /dev/zero never ends. Throws
// velmora::Error holding the cause only; each reader puts its own message
// over it.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int fd() const { return fd_; }
  // Hands the descriptor over to its new owner.
  int release();

  // Reads up to `size` bytes; 0 at the end. Throws the system's cause.
  std::size_t read_some(char* buffer, std::size_t size);
  // The rest of the file.
  std::string read_all();

 private:
  int fd_;
};

}  // namespace import
