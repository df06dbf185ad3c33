#include "KestroSDK.h"

#include <memory>
#include <utility>

#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"
#include "core/KxLogger.h"
#include "core/KxVersion.h"
#include "gmsl/KxGMSLAlgo.h"
#include "gmsl/KxGMSLAlgoMIPI.h"
#include "gmsl/KxGMSLAlgoUSB.h"

void HelloKestroSDK() {
    KxLogger::info("Hello KestroSDK!");
    KxLogger::info("Version: {}", kKestroSDKVersion);
}

int KxGMSLMarginAlgo(std::shared_ptr<KxCamera> camera, GMSLMarginResult& result, int iterations,
                     std::function<void(int)> progress) {
    // A missing camera gets the same answer as a camera of the wrong kind here.
    std::shared_ptr<KxKestroCamera> maker = std::dynamic_pointer_cast<KxKestroCamera>(camera);
    if (!maker) {
        KxLogger::error("{}: Cannot Support this Function: {}", CameraProductName(camera),
                        "KxGMSLMarginAlgo");
        return -1;
    }
    std::unique_ptr<KxGMSLAlgo> runner;
    switch (maker->GetInfo().interfaceType) {
        case KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB:
            runner = std::make_unique<KxGMSLAlgoUSB>();
            break;
        case KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2:
            runner = std::make_unique<KxGMSLAlgoMIPI>();
            break;
        default:
            KXLOG_ERROR("Unsupported interface type for GMSL algo.");
            return -1;
    }
    const int status = runner->RunGMSLAlgo(std::move(maker), result, iterations, progress);
    // The chips' private controls close with the runner, before the caller hears the result.
    runner.reset();
    return status;
}
