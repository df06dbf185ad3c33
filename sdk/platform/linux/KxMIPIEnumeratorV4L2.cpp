#include "platform/linux/KxMIPIEnumeratorV4L2.h"

KxMIPIEnumeratorV4L2::KxMIPIEnumeratorV4L2(ConfigMap& config) : config(config) {}

KxMIPIEnumeratorV4L2::~KxMIPIEnumeratorV4L2() = default;

int KxMIPIEnumeratorV4L2::Enumerate(std::vector<cameraInfo>&) {
    return 0;
}
