/*
 * Forwards logging setup to KxLogger. Only the file setter checks its input and turns failure into
 * -1.
 */
#include <exception>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "core/KxLogger.h"

namespace {
// 5 * 1024 * 1024 = 5,242,880 bytes, passed with the count to SetLogFile.
constexpr std::size_t kLogFileSize = 5 * 1024 * 1024;
constexpr std::size_t kLogFileCount = 3;
}  // namespace

void KxSetLogLevel(KX_LOG_LEVEL level) {
    KxLogger::SetLogLevel(level);
}

void KxSetLogCallback(KxLogCallback callback, void* userData) {
    KxLogger::SetLogCallback(callback, userData);
}

void KxClearLogCallback() {
    KxLogger::ClearLogCallback();
}

int KxSetLogFile(const std::string& directory) {
    // A NUL is refused before the logger sees the path.
    if (PathHoldsNul(directory, __func__)) {
        return -1;
    }
    // An exception from the logger becomes a logged error and -1.
    try {
        KxLogger::SetLogFile(directory, kLogFileSize, kLogFileCount);
    } catch (const std::exception& error) {
        KxLogger::error("Failed to set log file: {}", error.what());
        return -1;
    }
    return 0;
}
