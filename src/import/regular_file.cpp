/*
 * Opens a path read-only and keeps the descriptor only when fstat shows a regular file; otherwise
 * it closes the descriptor and throws the system's cause. The destructor closes the descriptor
 * unless release() has handed it on. read_all() calls read_some() until a read returns zero.
 */
#include "import/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error.hpp"

namespace import {

RegularFile::RegularFile(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  if (fd_ < 0) throw velmora::Error(velmora::errno_text(errno));
  struct stat st;
  int err = 0;
  if (::fstat(fd_, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw velmora::Error("ce n'est pas un fichier ordinaire");
  }
  if (err != 0) {
    ::close(fd_);
    throw velmora::Error(velmora::errno_text(err));
  }
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::size_t RegularFile::read_some(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read cut short by a signal before any data is retried.
    if (errno != EINTR) throw velmora::Error(velmora::errno_text(errno));
  }
}

std::string RegularFile::read_all() {
  std::string out;
  char buffer[64 * 1024];
  while (std::size_t n = read_some(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

}  // namespace import
