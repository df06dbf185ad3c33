// Camera names as real devices report them, through discovery: a name the kernel cut inside a
// character lists its whole characters, and bytes that are not UTF-8 reach the caller as the
// device gave them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "sim/CameraManagerReset.h"
#include "sim/SimScenario.h"

namespace {

class CameraNames : public ::testing::Test {
protected:
    CameraNames() { sim::ResetCameraManager(); }
    ~CameraNames() override { sim::ResetCameraManager(); }
};

TEST_F(CameraNames, DiscoveryListsTheWholeCharactersOfACutName) {
    auto world = sim::SimScenario::FromFile(KX_SOURCE_DIR "/tests/python/scenarios/cut_names.yaml");
    const std::string cut = "カメラ日本語テスト用";
    const std::string raw = "Cam \xFF\xFE X";
    std::vector<std::string> names;
    ASSERT_EQ(KxDiscoverCameraDevices(names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{cut + " (/dev/video0)", raw + " (/dev/video1)"}));
    std::vector<std::pair<std::string, std::string>> located;
    ASSERT_EQ(KxDiscoverCameraDevicesWithLocation(located), 2);
    EXPECT_EQ(located[0].first, names[0]);

    const std::vector<std::string> expected = {cut, raw};
    for (int index = 0; index < 2; ++index) {
        std::shared_ptr<KxCamera> camera = KxInitialCameraDevice(index);
        std::string name;
        ASSERT_EQ(KxGetDeviceName(camera, name), 0);
        EXPECT_EQ(name, expected[index]);
    }
}

TEST_F(CameraNames, ScenarioRefusesACardThatIsNoBase64) {
    EXPECT_THAT([] { sim::SimScenario::FromText("cameras:\n  - card: !!binary '@@@'\n"); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::HasSubstr("line 2: bad base64 for \"card\"")));
}

}  // namespace
