/*
 * Owns the handles, device list and libusb initialisation taken from the device table, and
 * releases them in the same order as cyusb_close: handles, then list, then libusb_exit. Moves null
 * or clear the source, so exactly one object performs each release.
 */
#include "firmware/KxCyUsbEnumeration.h"

#include <utility>

KxCyUsbEnumeration::KxCyUsbEnumeration(std::vector<libusb_device_handle*> handles,
                                       libusb_device** list, bool libusbInitialised)
    : handles_(std::move(handles)), list_(list), libusbInitialised_(libusbInitialised) {}

KxCyUsbEnumeration::~KxCyUsbEnumeration() {
    Release();
}

KxCyUsbEnumeration::KxCyUsbEnumeration(KxCyUsbEnumeration&& other) noexcept
    : handles_(std::move(other.handles_)),
      list_(std::exchange(other.list_, nullptr)),
      libusbInitialised_(std::exchange(other.libusbInitialised_, false)) {
    other.handles_.clear();
}

// Self-assignment is skipped; otherwise this object's own resources are released before the
// other's are taken.
KxCyUsbEnumeration& KxCyUsbEnumeration::operator=(KxCyUsbEnumeration&& other) noexcept {
    if (this != &other) {
        Release();
        handles_ = std::move(other.handles_);
        other.handles_.clear();
        list_ = std::exchange(other.list_, nullptr);
        libusbInitialised_ = std::exchange(other.libusbInitialised_, false);
    }
    return *this;
}

// Each step is guarded, so calling this again after a release, or on a moved-from object, does
// nothing.
void KxCyUsbEnumeration::Release() {
    for (libusb_device_handle* handle : handles_) {
        if (handle != nullptr) {
            libusb_close(handle);
        }
    }
    handles_.clear();
    if (list_ != nullptr) {
        libusb_free_device_list(list_, 1);
        list_ = nullptr;
    }
    if (libusbInitialised_) {
        libusb_exit(nullptr);
        libusbInitialised_ = false;
    }
}
