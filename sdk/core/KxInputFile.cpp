#include "core/KxInputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/KxLogger.h"

namespace {

const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

// Closes `fd`, leaving `error` in errno for callers that report the system's reason.
void CloseWithError(int fd, int error) {
    ::close(fd);
    errno = error;
}

}  // namespace

KxInputFile::KxInputFile(const std::string& path) : std::istream(nullptr) {
    // O_NOCTTY: a terminal named by mistake must not become the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        CloseWithError(fd, errno);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        KxLogger::error("[KxInputFile][{}] Refused to read {}: it is {}, not a regular file",
                        __LINE__, path, FileKind(status.st_mode));
        CloseWithError(fd, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        CloseWithError(fd, errno);
        return;
    }
    auto buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in);
    if (!buffer->is_open()) {
        CloseWithError(fd, errno);
        return;
    }
    buffer_ = std::move(buffer);  // the buffer owns the descriptor from here on
    size_ = static_cast<uint64_t>(status.st_size);
    rdbuf(buffer_.get());
}

KxInputFile::~KxInputFile() = default;
