// One MIPI register read (address out, four bytes in) through MIPICameraControl on the simulated
// I2C adapter, on the real clock. Every successful transfer waits 1 ms afterwards for the
// camera's MCU, so the time per transfer must not fall below 1 ms; what lies above it is the
// library's own cost per transfer (the adapter settings and the transfer itself).
#include <benchmark/benchmark.h>
#include <linux/i2c.h>

#include <memory>

#include "platform/linux/MIPICameraControl.h"
#include "sim/I2cRegisterMap.h"
#include "sim/SimI2cAdapter.h"
#include "sim/SimSystem.h"

namespace {

void RegisterRead(benchmark::State& state) {
    sim::SimSystem system;
    std::shared_ptr<sim::SimI2cAdapter> adapter = sim::AddI2cAdapter(system, 2);
    auto chip = std::make_shared<sim::I2cRegisterMap>();
    adapter->Bus()->Attach(0x48, chip);
    cameraInfo info;
    info.i2cDevicePath = "/dev/i2c-2";
    MIPICameraControl control(info);
    uint8_t address[2] = {0x30, 0x00};
    uint8_t answer[4] = {};
    i2c_msg messages[2] = {{0x48, 0, 2, address}, {0x48, I2C_M_RD, 4, answer}};
    i2c_rdwr_ioctl_data data{messages, 2};
    for (auto _ : state) {
        if (control.ReadWriteI2C(&data) != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        // The records would grow without bound.
        adapter->ClearEvents();
        adapter->Bus()->ClearMessages();
        chip->ClearAccesses();
    }
}
BENCHMARK(RegisterRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
