// CPU cost of the USB-bridge downloads on the simulated devices of tests/sim: a 512 KiB FX3 image
// into RAM and a 16 MiB bitstream with a 512 KiB firmware into an FX20 (file read, checks and every
// control transfer through the fake libusb, which copies each transfer's data into its record).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "KestroSDK.h"
#include "firmware/KxFX20ImageBuilder.h"
#include "sim/FakeUsb.h"
#include "sim/FirmwareFiles.h"
#include "sim/SimFX20.h"
#include "sim/SimFX3.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"
#include "sim/VirtualClock.h"

namespace {

// Times the library's FX3 RAM download and FX20 combined-image download against simulated bridges
// on a fake libusb bus. AddDevice places one device model on bus 1 at the given port with vendor
// id 0x04B4. Each benchmark writes its image files into a temporary directory before the loop, so
// file creation stays outside the timing. Logging is switched off for the run and set back to INFO
// afterwards.
void AddDevice(sim::FakeUsb& usb, std::shared_ptr<sim::UsbDeviceModel> model, uint8_t port) {
    sim::FakeUsb::Device device;
    device.bus = 1;
    device.ports = {port};
    device.vendorId = 0x04B4;
    device.model = std::move(model);
    usb.AddDevice(device);
}

void FX3RamDownload512KiB(benchmark::State& state) {
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
    sim::SimSystem system;
    // The FX3 download only takes devices named in /etc/cyusb.conf, so the simulated system's copy
    // lists vendor 04b4 with product 00f3.
    system.WriteFile("/etc/cyusb.conf", "<VPD>\n04b4 00f3 FX3\n</VPD>\n");
    sim::FakeUsb usb;
    sim::VirtualClock clock;
    sim::TempDir dir;
    AddDevice(usb, std::make_shared<sim::SimFX3>(), 2);
    sim::WriteBytes(dir / "fw.img", sim::FX3ImageOfSize(524288));
    for (auto _ : state) {
        state.PauseTiming();
        // The fake bus records every transfer with a copy of its data, so the records are cleared
        // untimed before each download to keep memory from growing.
        usb.ClearTransfers();
        state.ResumeTiming();
        if (KxUpgradeFX3FW(KX_FX3_FW_TARGET::FW_TARGET_RAM, dir / "fw.img", nullptr) != 0) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * 524288);
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
}
BENCHMARK(FX3RamDownload512KiB)->Unit(benchmark::kMillisecond);

void FX20Download16MiB(benchmark::State& state) {
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
    sim::FakeUsb usb;
    sim::VirtualClock clock;
    sim::TempDir dir;
    AddDevice(usb, std::make_shared<sim::SimFX20>(), 3);
    {
        KxFX20ImageBuilder builder;
        sim::WriteBytes(dir / "fpga.bit", sim::PatternBytes(KxFX20ImageBuilder::kMaxFpgaSize, 1));
        sim::WriteBytes(dir / "fx20.bin", sim::PatternBytes(KxFX20ImageBuilder::kMaxFx20Size, 2));
        builder.loadFpgaBitstream(dir / "fpga.bit");
        builder.loadFx20Firmware(dir / "fx20.bin");
        builder.buildCombinedImage(dir / "combined.img");
    }
    for (auto _ : state) {
        state.PauseTiming();
        usb.ClearTransfers();
        state.ResumeTiming();
        if (KxUpgradeFX20FW(dir / "combined.img", nullptr) != 0) {
            state.SkipWithError("download failed");
            break;
        }
    }
    // The bytes counted are the two payload sizes, not the size of the combined file.
    state.SetBytesProcessed(state.iterations() *
                            (KxFX20ImageBuilder::kMaxFpgaSize + KxFX20ImageBuilder::kMaxFx20Size));
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
}
BENCHMARK(FX20Download16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
