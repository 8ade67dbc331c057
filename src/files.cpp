#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "error.hpp"

namespace files {

void write_all(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw velmora::Error(velmora::errno_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw velmora::Error(velmora::errno_text(err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A network or quota file system may report the write's failure here only.
  if (::close(fd) != 0) throw velmora::Error(velmora::errno_text(errno));
}

}  // namespace files
