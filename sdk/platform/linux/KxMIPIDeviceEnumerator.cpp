#include "platform/linux/KxMIPIDeviceEnumerator.h"

#include "platform/linux/KxMIPIEnumeratorLibcam.h"
#include "platform/linux/KxMIPIEnumeratorV4L2.h"

KxMIPIEnumeratorSource KxMIPIEnumeratorSource::Platform() {
    return {
        [](ConfigMap& config) -> std::unique_ptr<KxMIPIDeviceEnumerator> {
            return std::make_unique<KxMIPIEnumeratorV4L2>(config);
        },
        []() -> std::unique_ptr<KxMIPIDeviceEnumerator> {
            return std::make_unique<KxMIPIEnumeratorLibcam>();
        },
    };
}
