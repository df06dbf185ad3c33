#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "KestroSDK.h"
#include "sim/I2cRegisterMap.h"
#include "sim/SimNXPBootloader.h"
#include "sim/SimTIBootloader.h"

namespace sim {

// The MCU of the maker's MCU cameras as the host sees it: 16-bit registers holding big-endian
// words, with the behaviour behind a few of them:
//   0x3000  firmware version, 4 bytes          0x3020  board id, MCU type (0 TI, 1 NXP)
//   0x3006  sensor identification: writing 0x0001 starts it; the word reads non-zero while it
//           runs and 0x0000 when done; 0x3008 / 0x300A then hold the sensor's chip and customer
//           identifiers
//   0x3176  work mode (first byte non-zero: working)
//   0x3184  reset command: bit 0 of the first byte clears the timestamp at 0x3186 (8 bytes),
//           bit 1 the frame counter at 0x318E; the bits clear themselves
//   0x4800  lens calibration: width, height, then nine big-endian floats
//   0x5000  IMU mode: after a write, the first byte reads 8 (mode ready) from the (k+1)th read
//           on, k as SetImuAckReads sets it
//   0xF000  pass-through: a write whose register is 0xF000 followed by two more address bytes
//           goes to the AP1302 (with those two bytes as its register), and the read after it
//           comes from the AP1302
// Everything else is plain memory (control registers, the IMU block, the boot-data header).
//
// The camera's bootloader switch (SetBootloaderSwitch, wired by the camera worlds) takes the MCU
// into its ROM bootloader, the TI or the NXP one by its MCU type. While the bootloader runs the
// application's registers are silent (nothing is acknowledged) and the bootloader answers at
// the MCU's address, or, for an NXP bootloader set so, only at 0x10 (BootloaderPort). The MCU
// returns to its application when the switch goes back to 0 or the bootloader starts the
// application, unless the application is erased: then it stays in the bootloader. On its way
// back it loads the calibration registers from the calibration block in its flash.
class SimMcu : public I2cRegisterMap {
public:
    static constexpr uint8_t kAddress = 0x48;
    static constexpr uint8_t kNXPBootloaderAddress = 0x10;
    // Where the application's first bytes lie: erased there means "no application".
    static constexpr uint32_t kTIApplicationAddress = 0x8000;
    static constexpr uint32_t kNXPApplicationAddress = 0x0000;

    SimMcu();

    void SetFirmwareVersion(std::array<uint8_t, 4> version);
    void SetMcuType(uint8_t type, uint8_t boardId = 0x01);
    void SetSensorIds(uint16_t chipId, uint16_t customerId);
    void SetWorkMode(bool working);
    void SetTimestamp(int32_t seconds, uint32_t fraction);
    void SetFrameCount(uint8_t count);
    // The calibration registers as the MCU fills them from its flash (the model is not stored).
    void SetCalibration(const KxIntrinsics& intrinsics);

    // The sensor identification reports busy for this many status reads after each start
    // (0: done at once; -1: it never finishes).
    void SetSensorIdBusyReads(int reads);

    // After each write of the IMU mode, this many reads pass before the mode reads as ready
    // (0: ready at once; -1: never).
    void SetImuAckReads(int reads);

    // The AP1302 behind the pass-through registers.
    void ConnectAp1302(std::shared_ptr<I2cTarget> ap1302);

    // The bootloader switch of the camera (1: bootloader).
    void SetBootloaderSwitch(uint8_t mode);
    // Consulted before every access while the application runs; true once means the switch was
    // set to 1 by other means (a hook program, say).
    void SetBootloaderEntryProbe(std::function<bool()> probe);
    bool InBootloader() const;
    // The NXP bootloader answers only at 0x10 (true) or at the MCU's address (false).
    void SetNXPBootloaderOnlyAt0x10(bool only);
    // The target to attach at 0x10: silent unless an NXP bootloader answers there.
    std::shared_ptr<I2cTarget> BootloaderPort();

    SimTIBootloader& TIBootloader() { return ti_; }
    SimNXPBootloader& NXPBootloader() { return nxp_; }

    bool Write(const std::vector<uint8_t>& bytes) override;
    bool Read(std::size_t length, std::vector<uint8_t>& bytes) override;

protected:
    void BeforeRead(uint32_t reg, std::size_t length) override;
    void AfterWrite(uint32_t reg, std::size_t length) override;

private:
    class Port;

    // With bootMutex_ held.
    void EnterBootloaderLocked();
    void LeaveBootloaderLocked();
    bool ApplicationPresentLocked() const;
    bool NXPActiveLocked() const;
    bool BootloaderWriteLocked(const std::vector<uint8_t>& bytes);
    bool PortWrite(const std::vector<uint8_t>& bytes);
    bool PortRead(std::size_t length, std::vector<uint8_t>& bytes);

    mutable std::mutex bootMutex_;
    bool inBootloader_ = false;
    bool nxpPersonality_ = false;
    bool nxpOnlyAt0x10_ = false;
    std::function<bool()> entryProbe_;
    SimTIBootloader ti_;
    SimNXPBootloader nxp_;

    int sensorIdBusyReads_ = 0;
    int sensorIdBusyLeft_ = 0;
    bool sensorIdRunning_ = false;

    int imuAckReads_ = 0;
    int imuAckLeft_ = 0;
    bool imuAckPending_ = false;

    std::mutex passThroughMutex_;
    std::shared_ptr<I2cTarget> ap1302_;
    bool passThroughRead_ = false;
};

}  // namespace sim
