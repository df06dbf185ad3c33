/*
 * Finds the deserializer, the serializer and their link for a USB camera from the chips its own
 * control reaches, and drives both chips through that same control. RunGMSLAlgo stores the
 * interface type and device path used in chip records and hands FindDesSerDevice to RunIterations
 * as the discovery step. No sysfs or media graph is read: the link comes only from the
 * conventional address table.
 */
#include "gmsl/KxGMSLAlgoUSB.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "cameras/KxKestroCamera.h"
#include "core/KxLogger.h"
#include "gmsl/GmslChipScan.h"

KxGMSLAlgoUSB::KxGMSLAlgoUSB() = default;
KxGMSLAlgoUSB::~KxGMSLAlgoUSB() = default;

int KxGMSLAlgoUSB::RunGMSLAlgo(std::shared_ptr<KxKestroCamera> cameraToTest,
                               GMSLMarginResult& result, int iterations,
                               std::function<void(int)> progress) {
    return RunIterations(
        std::move(cameraToTest), result, iterations, progress,
        [this](const cameraInfo& info) {
            interfaceType = static_cast<int>(info.interfaceType);
            devicePath = info.devicePath;
        },
        [this] { return FindDesSerDevice(); });
}

int KxGMSLAlgoUSB::FindDesSerDevice() {
    if (!camera) {
        return -1;
    }
    // A missing deserializer and a missing serializer are logged separately so the failure names
    // which chip the scan lacked.
    GmslChipScan::Result scan = GmslChipScan::Run(*camera);
    if (scan.deserializerModel.empty()) {
        KXLOG_ERROR("No GMSL deserializer found on USB device {}.", devicePath);
        return -1;
    }
    if (scan.serializers.empty()) {
        KXLOG_ERROR("No GMSL serializer (MAX96717) found on USB device {}.", devicePath);
        return -1;
    }
    // GetControl is called qualified through KxCamera, so the base class's control drives the
    // chip.
    deserializer = std::make_unique<GmslDevice>(
        scan.deserializerAddress,
        ChipRecord(interfaceType, devicePath, scan.deserializerModel, scan.deserializerAddress),
        camera->KxCamera::GetControl());

    // Sorted so the lowest serializer address with a conventional link is chosen; unlisted
    // addresses are skipped, and -1 follows when none is listed.
    std::sort(scan.serializers.begin(), scan.serializers.end());
    std::optional<LinkId> found;
    uint8_t serializerAddress = 0;
    for (uint8_t address : scan.serializers) {
        found = GmslChipScan::ConventionalLink(address);
        if (found) {
            serializerAddress = address;
            break;
        }
    }
    if (!found) {
        KXLOG_ERROR("No serializer address matched the link map on USB device {}.", devicePath);
        return -1;
    }
    serializer = std::make_unique<GmslDevice>(
        serializerAddress,
        ChipRecord(interfaceType, devicePath, GmslChipScan::kSerializerModel, serializerAddress),
        camera->KxCamera::GetControl());
    link = *found;
    KxLogger::info("Find Deserializer: {}(0x{:02x}), Serializer: MAX96717(0x{:02x}), Link: {}.",
                   scan.deserializerModel, scan.deserializerAddress, serializerAddress,
                   LinkText(link));
    return 0;
}
