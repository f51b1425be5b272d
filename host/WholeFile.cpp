#include "host/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

std::string ReadWholeFile(const std::string& path, const std::string& noun, uint64_t cap,
                          const std::string& holder) {
  // Not blocking, so that a fifo or device given by mistake is refused rather than waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileReadError(path + ": cannot open the " + noun + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw FileReadError(path + ": cannot read the " + noun + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw FileReadError(path + ": is a directory, not a " + noun);
  if (!S_ISREG(info.st_mode))
    throw FileReadError(path + ": is not a regular file (a device, fifo or socket), not a " + noun);
  const auto tooLarge = [&](uint64_t size) {
    return FileReadError(path + ": the " + noun + " has " + std::to_string(size) +
                         " bytes, more than the " + std::to_string(cap) + " " + holder +
                         " may have");
  };
  if (static_cast<uint64_t>(info.st_size) > cap) throw tooLarge(info.st_size);
  // One byte more than the file has, so that the read finding its end needs no larger buffer.
  std::string content(static_cast<size_t>(info.st_size) + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {  // the file grew while read: read on up to the cap
      if (content.size() > cap) throw tooLarge(content.size());
      content.resize(content.size() + 65536);
    }
    const ssize_t got = ::read(fd, &content[filled], content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw FileReadError(path + ": cannot read the " + noun + ": " + std::strerror(errno));
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  content.resize(filled);
  if (content.size() > cap) throw tooLarge(content.size());
  return content;
}

}  // namespace host
