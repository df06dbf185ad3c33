#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "sim/CameraManagerReset.h"
#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"

namespace {

// Each test starts without a camera manager. This build's route configurator refuses every
// operation, which is what the functions' own failure paths need.
class RouteApi : public ::testing::Test {
protected:
    RouteApi() { sim::ResetCameraManager(); }
    ~RouteApi() override { sim::ResetCameraManager(); }

    sim::SimSystem system;
    sim::EmptyPath noUdevadm;
    sim::FakeUsb usb;
    sim::TempDir dir;
};

}  // namespace

TEST_F(RouteApi, LoadOfAMissingFileBuildsNoManager) {
    sim::LogCapture log;
    EXPECT_EQ(KxLoadRouteYaml(dir.Path() + "/none.yaml"), nullptr);
    // The manager would have logged its missing configuration on creation.
    EXPECT_THAT(log.Texts(), testing::ElementsAre("Fail to read the YAML file. Please ensure the "
                                                  "YAML file path is correct."));
}

TEST_F(RouteApi, LoadOfAFileGoesToTheManager) {
    const std::string path = dir.Path() + "/routes.yaml";
    std::ofstream(path) << "routes: []\n";
    sim::LogCapture log;
    EXPECT_EQ(KxLoadRouteYaml(path), nullptr);
    EXPECT_TRUE(log.Contains("Media routes are not supported by this build: cannot read " + path));
    EXPECT_FALSE(log.Contains("Fail to read the YAML file."));
}

TEST_F(RouteApi, ActivationFailureIsMinusOneWithItsMessage) {
    sim::LogCapture log;
    EXPECT_EQ(KxActivateYamlRoutes(nullptr), -1);
    EXPECT_EQ(log.Texts().back(), "Fail to activate the routes from YAML file.");
    EXPECT_TRUE(log.Contains("cannot activate routes"));
}

TEST_F(RouteApi, ResetPassesTheManagersResult) {
    sim::LogCapture log;
    EXPECT_EQ(KxResetActiveRoutes(), -1);
    EXPECT_TRUE(log.Contains("cannot reset active routes"));
}
