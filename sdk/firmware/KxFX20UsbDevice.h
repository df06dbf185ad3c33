#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace KxFX20Internal {

// The FX20 bridge as the download sees it: opened by its ids, then fed the FPGA bitstream (into
// its SPI flash) and the controller firmware (into its RAM).
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual bool open(uint16_t vendorId, uint16_t productId) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual int transferFpgaBitstream(const uint8_t* data, uint32_t size,
                                      std::function<void(int)> progress) = 0;
    virtual int transferFx20Firmware(const uint8_t* data, uint32_t size,
                                     std::function<void(int)> progress) = 0;
    virtual std::string getLastError() const = 0;
};

}  // namespace KxFX20Internal
