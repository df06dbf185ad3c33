// The simulated I2C adapter must refuse what the kernel refuses, or transport code that passes
// here would fail on a board.
#include "sim/SimI2cAdapter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <vector>

#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"
#include "sim/I2cRegisterMap.h"
#include "sim/SimSystem.h"

namespace {

// The adapter on bus 1 must exist before /dev/i2c-1 is opened, so the open comes last. The chip at
// 0x50 holds 0xaa, 0xbb from register 0x0010. The fields are destroyed in reverse order, so fd is
// closed while the system still exists.
class I2cAdapterNode : public ::testing::Test {
protected:
    I2cAdapterNode() {
        adapter = sim::AddI2cAdapter(system, 1);
        adapter->Bus()->Attach(0x50, chip);
        chip->SetBytes(0x0010, {0xaa, 0xbb});
        fd = UniqueFd(SystemCalls::Current().Open("/dev/i2c-1", O_RDWR));
    }

    // nmsgs is the vector's size. An empty vector therefore sends a count of zero. A refusal
    // returns -1 and sets errno.
    int Transfer(std::vector<i2c_msg>& messages) {
        i2c_rdwr_ioctl_data data{messages.data(), static_cast<__u32>(messages.size())};
        return SystemCalls::Current().Ioctl(fd.Get(), I2C_RDWR, &data);
    }

    sim::SimSystem system;
    std::shared_ptr<sim::SimI2cAdapter> adapter;
    std::shared_ptr<sim::I2cRegisterMap> chip = std::make_shared<sim::I2cRegisterMap>();
    UniqueFd fd;
};

TEST_F(I2cAdapterNode, RefusesTransfersTheKernelRefuses) {
    uint8_t byte = 0;
    // 8193 is one byte more than the 8192-byte read that the next test accepts.
    std::vector<uint8_t> big(8193);
    struct Case {
        const char* name;
        std::vector<i2c_msg> messages;
        int error;
    };
    // Each case breaks one limit while the rest stays valid: zero messages, 43 messages where 42
    // pass, an 8193-byte message, a null buffer, a length taken from the chip, and an address
    // (0x51) with no device attached.
    std::vector<Case> cases = {
        {"no messages", {}, EINVAL},
        {"43 messages", std::vector<i2c_msg>(43, i2c_msg{0x50, 0, 1, &byte}), EINVAL},
        {"8193 bytes", {{0x50, 0, 8193, big.data()}}, EINVAL},
        {"no buffer", {{0x50, 0, 1, nullptr}}, EFAULT},
        {"length from the chip", {{0x50, I2C_M_RD | I2C_M_RECV_LEN, 34, big.data()}}, EOPNOTSUPP},
        {"nobody at the address", {{0x51, 0, 1, &byte}}, ENXIO},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // errno is cleared so that a value left over from an earlier case cannot satisfy the
        // check.
        errno = 0;
        EXPECT_EQ(Transfer(c.messages), -1);
        EXPECT_EQ(errno, c.error);
    }
    // A nonzero count with a null message array is refused with EINVAL.
    i2c_rdwr_ioctl_data missing{nullptr, 1};
    EXPECT_EQ(SystemCalls::Current().Ioctl(fd.Get(), I2C_RDWR, &missing), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Success returns the number of messages. The two-byte write {0x00, 0x10} sets register 0x0010,
// and the read then returns the 0xaa, 0xbb stored by the fixture.
TEST_F(I2cAdapterNode, AnswersTheMessageCountAndFillsReadsOnlyOnSuccess) {
    uint8_t address[2] = {0x00, 0x10};
    uint8_t answer[2] = {};
    std::vector<uint8_t> limit(8192);
    std::vector<i2c_msg> read = {{0x50, 0, 2, address}, {0x50, I2C_M_RD, 2, answer}};
    EXPECT_EQ(Transfer(read), 2);
    EXPECT_EQ(answer[0], 0xaa);
    EXPECT_EQ(answer[1], 0xbb);

    // 42 messages and 8192 bytes are the largest transfers accepted, one step below the refused 43
    // and 8193.
    std::vector<i2c_msg> fortyTwo(42, i2c_msg{0x50, I2C_M_RD, 1, answer});
    EXPECT_EQ(Transfer(fortyTwo), 42);
    std::vector<i2c_msg> largest = {{0x50, I2C_M_RD, 8192, limit.data()}};
    EXPECT_EQ(Transfer(largest), 1);

    // A read that succeeded on the wire before a later message was refused reaches nobody.
    answer[0] = answer[1] = 0;
    // The third message goes to 0x51, where nothing is attached. The whole call fails, so the
    // earlier read is not copied back and answer stays zeroed.
    std::vector<i2c_msg> broken = {
        {0x50, 0, 2, address}, {0x50, I2C_M_RD, 2, answer}, {0x51, 0, 1, address}};
    EXPECT_EQ(Transfer(broken), -1);
    EXPECT_EQ(answer[0], 0);
    // The bus still recorded the message to 0x51, marked as not acknowledged.
    EXPECT_EQ(adapter->Bus()->Messages().back().acknowledged, false);
}

TEST_F(I2cAdapterNode, InjectedFailuresAndSettingsAreRecorded) {
    auto& calls = SystemCalls::Current();
    // I2C_RETRIES and I2C_TIMEOUT take their value in the argument itself rather than through a
    // pointer, so the integers are cast to void*.
    EXPECT_EQ(calls.Ioctl(fd.Get(), I2C_RETRIES, reinterpret_cast<void*>(5)), 0);
    EXPECT_EQ(calls.Ioctl(fd.Get(), I2C_TIMEOUT, reinterpret_cast<void*>(150)), 0);
    EXPECT_EQ(adapter->RetriesSetting(), 5u);
    EXPECT_EQ(adapter->TimeoutSetting(), 150u);

    uint8_t byte = 0;
    std::vector<i2c_msg> write = {{0x50, 0, 1, &byte}};
    // Exactly two transfers fail with ETIMEDOUT and the third goes through. FailAllTransfers then
    // keeps failing until it is called with 0.
    adapter->FailNextTransfers(2, ETIMEDOUT);
    EXPECT_EQ(Transfer(write), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(Transfer(write), -1);
    EXPECT_EQ(Transfer(write), 1);
    adapter->FailAllTransfers(EIO);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Transfer(write), -1);
        EXPECT_EQ(errno, EIO);
    }
    adapter->FailAllTransfers(0);
    adapter->Bus()->SetNack(0x50, true);
    // With 0x50 set to NACK, the adapter reports the error chosen here.
    adapter->SetNackError(EREMOTEIO);
    EXPECT_EQ(Transfer(write), -1);
    EXPECT_EQ(errno, EREMOTEIO);

    // Injected failures never reach the bus.
    EXPECT_EQ(adapter->Bus()->Messages().size(), 2u);
    using Kind = sim::SimI2cAdapter::Event::Kind;
    // The two settings come first. Then come 7 transfers: 2 timed out, 1 success, 3 EIO and 1
    // NACK. Only the success and the NACKed write reach the bus.
    EXPECT_EQ(adapter->Events().front(), (sim::SimI2cAdapter::Event{Kind::Retries, 5, 0}));
    EXPECT_EQ(adapter->Events().size(), 2u + 7u);
}

// The relative target "i2c-3" resolves within /dev. The second link goes through the first, so
// Stat and Open follow a chain of links down to the character device.
TEST(SimSystemLinks, StatAndOpenReachADeviceThroughLinks) {
    sim::SimSystem system;
    sim::AddI2cAdapter(system, 3);
    system.MakeSymlink("/dev/i2c-camera", "i2c-3");
    system.MakeSymlink("/dev/by-name/absolute", "/dev/i2c-camera");
    for (const char* path : {"/dev/i2c-camera", "/dev/by-name/absolute"}) {
        SCOPED_TRACE(path);
        struct stat status {};
        ASSERT_EQ(SystemCalls::Current().Stat(path, &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
        EXPECT_EQ(status.st_rdev, makedev(89, 3));
        UniqueFd fd(SystemCalls::Current().Open(path, O_RDWR));
        ASSERT_TRUE(fd);
        EXPECT_EQ(SystemCalls::Current().Ioctl(fd.Get(), I2C_RETRIES, nullptr), 0);
    }
    struct stat status {};
    // A link to an adapter that was never added makes Stat fail with ENOENT.
    system.MakeSymlink("/dev/dangling", "/dev/i2c-9");
    EXPECT_EQ(SystemCalls::Current().Stat("/dev/dangling", &status), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
