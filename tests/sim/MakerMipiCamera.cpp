/*
 * Builds a simulated MIPI camera in one of two ways. On a bare SimSystem it makes its own I2C bus,
 * adapter and sub-device node. On a SimBoard it takes the board's adapter for the camera's bus and
 * registers the sensor through the board. Both ways share AddMcuAndControls, which puts the MCU
 * and its bootloader port on the bus and builds the sensor controls, and FillRecord, which writes
 * the cameraInfo that MakeControl uses. Each way sets world.bus before calling AddMcuAndControls,
 * which attaches to it.
 */
#include "sim/MakerMipiCamera.h"

#include <linux/videodev2.h>
#include <sys/sysmacros.h>

#include "platform/linux/MIPICameraControl.h"

namespace sim {

namespace {

// The controls the maker's sensor driver offers, with its power-on values (modes auto, 4.12 and
// 8.8 words at their neutral settings).
void DefineDriverControls(SimSensorControls& controls) {
    controls.Define(V4L2_CID_BRIGHTNESS, 0x1000);
    controls.Define(V4L2_CID_CONTRAST, 0x5000);
    controls.Define(V4L2_CID_SATURATION, 0x1000);
    controls.Define(V4L2_CID_AUTO_WHITE_BALANCE, 1);
    controls.Define(V4L2_CID_GAMMA, 0x2333);
    controls.Define(V4L2_CID_EXPOSURE, 10000);
    controls.Define(V4L2_CID_GAIN, 1);
    controls.Define(V4L2_CID_HFLIP, 0);
    controls.Define(V4L2_CID_VFLIP, 0);
    controls.Define(V4L2_CID_POWER_LINE_FREQUENCY, 3);
    controls.Define(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000);
    controls.Define(V4L2_CID_SHARPNESS, 0x2000);
    controls.Define(V4L2_CID_BACKLIGHT_COMPENSATION, 0x0F00);
    controls.Define(V4L2_CID_COLORFX, 0);
    controls.Define(V4L2_CID_EXPOSURE_AUTO, 1);
    controls.Define(V4L2_CID_PAN_ABSOLUTE, 0);
    controls.Define(V4L2_CID_TILT_ABSOLUTE, 0);
    controls.Define(V4L2_CID_ZOOM_ABSOLUTE, 0x0100);
    controls.Define(0x982900, 0);       // bootloader mode
    controls.Define(0x982901, 60);      // maximum frame rate
    controls.Define(0x982902, 0x2000);  // denoise
    controls.Define(0x982903, 1);       // exposure minimum
    controls.Define(0x982904, 33000);   // exposure maximum
    controls.Define(0x982905, 0);       // trigger mode
}

// The MCU (a working TI board with the AP1302 behind it) and its NXP bootloader port on
// `world.bus`, and the sensor's controls, whose bootloader-mode control drives the MCU's switch.
void AddMcuAndControls(MakerMipiCameraWorld& world, const MakerMipiCamera& camera) {
    world.ap1302 = std::make_shared<SimAP1302>();
    // The MCU is configured as a working board before it is attached: type 0, the sensor ids, work
    // mode on and the AP1302 behind it.
    world.mcu = std::make_shared<SimMcu>();
    world.mcu->SetFirmwareVersion(camera.mcuFirmware);
    world.mcu->SetMcuType(0);
    world.mcu->SetSensorIds(0x0A56, 0x0412);  // AR0234, colour
    world.mcu->SetWorkMode(true);
    world.mcu->ConnectAp1302(world.ap1302);
    world.bus->Attach(camera.i2cAddress, world.mcu);
    // The bootloader port is a second target on the same bus, so one MCU answers at two addresses.
    world.bus->Attach(SimMcu::kNXPBootloaderAddress, world.mcu->BootloaderPort());

    world.controls = std::make_shared<SimSensorControls>();
    DefineDriverControls(*world.controls);
    // The listener holds only a weak pointer to the MCU, so once the MCU is gone a bootloader-mode
    // write drives nothing. The int32 mode is narrowed to a byte.
    world.controls->SetListener(0x982900, [mcu = std::weak_ptr<SimMcu>(world.mcu)](int32_t mode) {
        if (auto target = mcu.lock()) {
            target->SetBootloaderSwitch(static_cast<uint8_t>(mode));
        }
    });
}

void FillRecord(MakerMipiCameraWorld& world, const MakerMipiCamera& camera,
                const std::string& subdev) {
    cameraInfo& record = world.record;
    record.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    record.productType = camera.productType;
    record.cardName = camera.deviceName;
    record.deviceName = camera.deviceName;
    // devicePath is /dev/video0 whatever the sub-device number. The I2C path follows the bus, so
    // bus 2 gives /dev/i2c-2.
    record.devicePath = "/dev/video0";
    record.i2cBus = camera.i2cBus;
    record.i2cDevicePath = "/dev/i2c-" + std::to_string(camera.i2cBus);
    record.i2cAddress = camera.i2cAddress;
    // This is the sub-device path passed in: /dev/v4l-subdev<number> on the SimSystem path, or the
    // board's subdevPath.
    record.sensorEntityName = subdev;
}

}  // namespace

MakerMipiCameraWorld AddMakerMipiCamera(SimSystem& system, const MakerMipiCamera& camera) {
    MakerMipiCameraWorld world;
    world.bus = std::make_shared<I2cBus>();
    AddMcuAndControls(world, camera);
    world.adapter = AddI2cAdapter(system, camera.i2cBus, world.bus);
    const std::string subdev = "/dev/v4l-subdev" + std::to_string(camera.subdevNumber);
    // The node is backed by the controls object itself, and its minor number is the sub-device
    // number, for example 3 for /dev/v4l-subdev3.
    system.AddDevice(subdev, world.controls, makedev(81, camera.subdevNumber));
    FillRecord(world, camera, subdev);
    return world;
}

MakerMipiCameraWorld AddMakerMipiCamera(SimBoard& board, const MakerMipiCamera& camera) {
    MakerMipiCameraWorld world;
    SimBoard::Sensor sensor;
    sensor.bus = camera.i2cBus;
    sensor.address = camera.i2cAddress;
    sensor.subdevNumber = camera.subdevNumber;
    world.adapter = board.I2cAdapter(camera.i2cBus);
    // The bus comes from the board's adapter, so the MCU shares it with anything else on that
    // adapter.
    world.bus = world.adapter->Bus();
    AddMcuAndControls(world, camera);
    sensor.device = world.controls;
    // The controls become the sensor's device, and the path AddSensor reports becomes the record's
    // sensor entity name.
    const SimBoard::SensorNodes nodes = board.AddSensor(sensor);
    FillRecord(world, camera, nodes.subdevPath);
    return world;
}

std::shared_ptr<CameraControl> MakerMipiCameraWorld::MakeControl() const {
    // Each call makes a new MIPICameraControl from the record as it stands at that moment.
    return std::make_shared<MIPICameraControl>(record);
}

}  // namespace sim
