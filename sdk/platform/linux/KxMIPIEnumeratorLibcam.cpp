#include "platform/linux/KxMIPIEnumeratorLibcam.h"

KxMIPIEnumeratorLibcam::KxMIPIEnumeratorLibcam() = default;

KxMIPIEnumeratorLibcam::~KxMIPIEnumeratorLibcam() = default;

int KxMIPIEnumeratorLibcam::Enumerate(std::vector<cameraInfo>&) {
    return 0;
}
