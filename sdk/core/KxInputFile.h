#pragma once

#include <ext/stdio_filebuf.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

// A file named by the library's caller, opened for reading: the one way every interface function
// opens such a file. Only a regular file is read. The open itself never waits (a FIFO without a
// writer would hold it for ever), and the check is made on the descriptor that was opened, not on
// the name, so nothing can be swapped in between. /dev/zero, a FIFO or a directory named by
// mistake is refused with an error naming the path, instead of hanging the call or feeding it
// bytes without end; the caller then reports the failure as it reports a missing file.
//
// Reads go through the opened descriptor, as from any std::istream.
class KxInputFile : public std::istream {
public:
    explicit KxInputFile(const std::string& path);
    ~KxInputFile() override;
    KxInputFile(const KxInputFile&) = delete;
    KxInputFile& operator=(const KxInputFile&) = delete;

    bool IsOpen() const { return buffer_ != nullptr; }
    // The size of the file when it was opened.
    uint64_t Size() const { return size_; }

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
    uint64_t size_ = 0;
};
