#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "firmware/KxCyUsb.h"
#include "sim/FakeUsb.h"
#include "sim/FirmwareFiles.h"
#include "sim/ScopedEnv.h"
#include "sim/SimFX3.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"
#include "sim/VirtualClock.h"

namespace fx3test {

constexpr const char* kConfig =
    "# Cypress devices\n"
    "LogFile /var/log/cyusb.log\n"
    "<VPD>\n"
    "04b4 00f3 FX3_BootLoader\n"
    "04b4 4720 FX3_Programmer\n"
    "04b4 0053 SD3_Boot\n"
    "</VPD>\n";

// One control transfer in a line: "40 a0 0800 4000 2048".
inline std::string Shape(const sim::FakeUsb::Transfer& t) {
    char text[64];
    std::snprintf(text, sizeof(text), "%02x %02x %04x %04x %u", t.requestType, t.request, t.value,
                  t.index, t.length);
    return text;
}

// Captured standard output without the SDK log's console lines (which begin with their time).
inline std::string Printed(const std::string& captured) {
    std::string printed;
    std::size_t at = 0;
    while (at < captured.size()) {
        std::size_t end = captured.find('\n', at);
        end = end == std::string::npos ? captured.size() : end + 1;
        if (captured.compare(at, 3, "[20") != 0) {
            printed += captured.substr(at, end - at);
        }
        at = end;
    }
    return printed;
}

// A bus with FX3 devices named in /etc/cyusb.conf, the programmer image under CYUSB_ROOT and the
// virtual clock; checks when it goes that every handle and libusb context was released. The
// configuration read by earlier worlds is forgotten, so each world's first enumeration is the
// process's first.
struct FX3World {
    FX3World() : programmerImage(sim::FX3Image({{0x40000000, sim::PatternBytes(3000, 9)}}, 0x40000100)) {
        cyusb_forget_config();
        system.WriteFile("/etc/cyusb.conf", kConfig);
        std::filesystem::create_directories(images / "fx3_images");
        sim::WriteBytes(images / "fx3_images/cyfxflashprog.img", programmerImage);
    }

    ~FX3World() {
        EXPECT_EQ(usb.OpenHandles(), 0);
        EXPECT_EQ(usb.OpenContexts(), 0);
        EXPECT_EQ(usb.InitCount(), usb.ExitCount());
        cyusb_forget_config();
    }

    std::shared_ptr<sim::SimFX3> AddFX3(uint8_t port, sim::SimFX3 model, int reappearAfter = 0) {
        auto shared = std::make_shared<sim::SimFX3>(std::move(model));
        sim::FakeUsb::Device device;
        device.bus = 1;
        device.ports = {port};
        device.address = static_cast<uint8_t>(port + 1);
        device.vendorId = 0x04B4;
        device.model = shared;
        device.reappearAfterLists = reappearAfter;
        usb.AddDevice(device);
        return shared;
    }
    std::shared_ptr<sim::SimFX3> AddBootLoader(uint8_t port = 2, int reappearAfter = 0) {
        return AddFX3(port, sim::SimFX3(programmerImage), reappearAfter);
    }

    std::string WriteImage(const std::vector<uint8_t>& bytes, const std::string& name = "fw.img") {
        sim::WriteBytes(images / name, bytes);
        return images / name;
    }

    // The transfers with one of these requests, in order.
    std::vector<sim::FakeUsb::Transfer> TransfersOf(std::vector<uint8_t> requests) const {
        std::vector<sim::FakeUsb::Transfer> picked;
        for (const sim::FakeUsb::Transfer& t : usb.Transfers()) {
            for (uint8_t request : requests) {
                if (t.request == request) {
                    picked.push_back(t);
                    break;
                }
            }
        }
        return picked;
    }

    sim::SimSystem system;
    sim::FakeUsb usb;
    sim::VirtualClock clock;
    sim::TempDir images;
    sim::ScopedEnv root{"CYUSB_ROOT", images.Path()};
    std::vector<uint8_t> programmerImage;
};

}  // namespace fx3test
