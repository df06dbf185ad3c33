#pragma once

#include <linux/uvcvideo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/I2cBus.h"

namespace sim {

// The maker's USB firmware behind extension unit 3, plugged into a SimV4L2Device as its
// extension-unit handler. Checks every query as the uvcvideo driver does (unknown unit or
// selector: ENOENT; a query the selector does not support: EBADRQC; a size other than the
// selector's: ENOBUFS), then answers as the firmware of the configured version:
//   1  GET   4 bytes  the version
//   2  SET   1 byte   switch to the bootloader      3  SET 1  reset the UVC device
//   5  SET/GET 5      AP1302 register access at 0x3D on the bridge's bus
//   6  SET/GET 256 or 512 (by version)  the I2C tunnel into the bridge's bus
//   7  SET   1        the stored profile's flag, kept at register 0x4100 of the MCU (0x48),
//                     where the cameras read it back
//   9  SET   1        reset the ISP
//   12 SET/GET 1      the MCU's bootloader mode
// A tunnel or AP1302 request that the bus does not acknowledge fails its SET_CUR with EPIPE,
// as a stalled control transfer does. The queries themselves are recorded by the node.
class MakerExtensionUnit {
public:
    static constexpr uint8_t kUnit = 3;
    static constexpr uint8_t kAp1302Address = 0x3D;
    static constexpr uint8_t kMcuAddress = 0x48;
    static constexpr uint16_t kProfileFlagRegister = 0x4100;

    explicit MakerExtensionUnit(std::shared_ptr<I2cBus> bus);

    int Handle(uvc_xu_control_query& query);

    void SetFirmwareVersion(std::array<uint8_t, 4> version);
    // 256 from version 24 or from minor version 12 on, 512 before.
    std::size_t TunnelPayloadSize() const;

    void SetBslMode(uint8_t mode);
    uint8_t BslMode() const;
    // Told every mode a SET_CUR of selector 12 stores, as the MCU behind the bridge is.
    void SetBslModeListener(std::function<void(uint8_t)> listener);
    // The one-byte values received by the SET_CUR-only selectors (2, 3, 7, 9), in order.
    std::vector<uint8_t> Received(uint8_t selector) const;

    // Faults: queries of `query` (UVC_SET_CUR or UVC_GET_CUR) on `selector` fail with `error`
    // (0 clears it).
    void FailQuery(uint8_t selector, uint8_t query, int error);

    // Faults: every GET_CUR answer of `selector` carries `value` at byte `offset`, as a faulty
    // firmware's would.
    void CorruptAnswer(uint8_t selector, std::size_t offset, uint8_t value);

    I2cBus& Bus() { return *bus_; }

private:
    // The answer the last read request prepared (zeros before any).
    int GetAnswer(uvc_xu_control_query& query);
    int Tunnel(uvc_xu_control_query& query);
    int Ap1302(uvc_xu_control_query& query);

    std::shared_ptr<I2cBus> bus_;
    mutable std::mutex mutex_;
    std::array<uint8_t, 4> version_{24, 7, 3, 0};
    uint8_t bslMode_ = 0;
    std::function<void(uint8_t)> bslModeListener_;
    std::map<uint8_t, std::vector<uint8_t>> received_;
    std::map<std::pair<uint8_t, uint8_t>, int> faults_;
    std::map<uint8_t, std::pair<std::size_t, uint8_t>> corruptions_;
    // The answer a GET_CUR returns, by selector: prepared by the SET_CUR of a read request.
    std::map<uint8_t, std::vector<uint8_t>> answers_;
};

}  // namespace sim
