#include "KestroSDK.h"

#include "core/KxLogger.h"
#include "core/KxVersion.h"

void HelloKestroSDK() {
    KxLogger::info("Hello KestroSDK!");
    KxLogger::info("Version: {}", kKestroSDKVersion);
}
