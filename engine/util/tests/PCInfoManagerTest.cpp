/*
 * Checks how device information is turned into an identity. The kernel release must reduce to a
 * three-part version. The device id must be GUID-shaped text taken from the machine id when there
 * is one, else from the firmware UUID, else made at random. Each fixture test writes its source
 * files into a fresh temporary folder. It then builds a new manager for every Load call, runs Init
 * and LoadInfo, and inspects the identity and the log file that the shared logger writes into the
 * same folder. Two local helpers judge the shape of results without knowing any hashed value.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/logging/Logger.h"
#include "engine/util/PCInfoManager.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {
namespace {

// Creates the folder and any missing parents before returning its path, so the fixture's dmi
// member already exists, empty, when a test writes files into it.
std::string Folder(const std::string& path) {
    std::filesystem::create_directories(path);
    return path;
}

// Upper-case hexadecimal grouped 8-4-4-4-12.
bool IsGuidText(const std::string& text) {
    const std::string shape = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
        // Each dash position in the shape must hold a dash and every other position an upper-case
        // hex digit. Lower-case a-f fails, so an id passes only if it comes out upper-cased.
        if (shape[i] == '-' ? text[i] != '-' : !hex) return false;
    }
    return true;
}

// Digits, dot, digits, dot, digits.
bool IsThreePartVersion(const std::string& text) {
    int dots = 0;
    bool digitBefore = false;
    for (const char c : text) {
        if (c == '.') {
            if (!digitBefore) return false;
            ++dots;
            digitBefore = false;
        } else if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else {
            return false;
        }
    }
    // Example: "6.1.0" passes. "6.1" has one dot, "6..0" has a dot with no digit before it, and
    // "6.1." ends with digitBefore false, so all three fail.
    return dots == 2 && digitBefore;
}

TEST(OSVersion, KernelReleaseBecomesMajorMinorPatch) {
    // Each release keeps its first three numeric parts and fills missing parts with zero, so
    // "6.8-rc1" gives 6.8.0 and "4" gives 4.0.0. Text that does not start with a number gives an
    // empty version.
    const struct {
        const char* release;
        const char* version;
    } cases[] = {{"6.1.0-18-amd64", "6.1.0"}, {"5.15.167.4-microsoft-standard-WSL2", "5.15.167"},
                 {"6.8-rc1", "6.8.0"},        {"4", "4.0.0"},
                 {"", ""},                    {"linux", ""}};
    for (const auto& c : cases) EXPECT_EQ(OSVersionFromRelease(c.release), c.version) << c.release;
    // The running kernel's own release must also reduce to three dotted numbers.
    EXPECT_TRUE(IsThreePartVersion(GetOSVersion())) << GetOSVersion();
}

class DeviceIdentityTest : public ::testing::Test {
protected:
    // The logger writes into the test's temporary folder so that Log() can read back what the
    // manager logged. A failed Open stops the test before any Load.
    void SetUp() override {
        logger->SetRootPath(folder.Path());
        ASSERT_TRUE(logger->Open("", "Test"));
    }
    PCInfoManager::Sources Sources() const { return {dmi, machineId}; }
    // A fresh manager per call makes repeated calls behave like separate process starts reading
    // the same files.
    DeviceIdentity Load() const {
        PCInfoManager manager(logger, Sources());
        EXPECT_TRUE(manager.Init());
        EXPECT_TRUE(manager.LoadInfo());
        return manager.Identity();
    }
    std::string Log() const { return ReadFile(logger->Path()); }

    // Declared before dmi and machineId because their initializers read its path, and members are
    // initialized in declaration order.
    TempDir folder;
    std::string dmi = Folder(folder.Path() + "/dmi");
    std::string machineId = folder.Path() + "/machine-id";
    std::shared_ptr<Logger> logger = std::make_shared<Logger>();
};

TEST_F(DeviceIdentityTest, OneMachineGivesOneIdWhetherOrNotItsFirmwareUuidIsReadable) {
    const std::string uuid = "4c4c4544-0031-3510-8052-b4c04f4e3332";
    std::ofstream(machineId) << "0123456789abcdef0123456789abcdef\n";
    const DeviceIdentity unprivileged = Load();  // the UUID file is root's only: here it is absent
    std::ofstream(dmi + "/product_name") << "  Latitude 7420 \n";
    std::ofstream(dmi + "/product_uuid") << uuid << "\n";
    const DeviceIdentity privileged = Load();

    // The firmware UUID appearing between the two loads must not change the id, because the
    // machine id wins whenever it is present.
    EXPECT_TRUE(IsGuidText(privileged.deviceId)) << privileged.deviceId;
    EXPECT_EQ(privileged.deviceId, unprivileged.deviceId);
    EXPECT_EQ(Load().deviceId, privileged.deviceId);  // stable across process starts
    // None of these upper-cased pieces of the machine id or UUID may appear, so the id is more
    // than the source text reformatted.
    for (const char* part : {"01234567", "89ABCDEF", "4C4C4544", "B4C04F4E3332"}) {
        EXPECT_EQ(privileged.deviceId.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(privileged.deviceName, "Latitude 7420");
    EXPECT_EQ(privileged.osVersion, GetOSVersion());
    // The stream truncates the file, so the machine id is fully replaced, and a different machine
    // id must give a different id.
    std::ofstream(machineId) << "fedcba9876543210fedcba9876543210\n";
    EXPECT_NE(Load().deviceId, privileged.deviceId);

    // With no product_name file at the first load, the name falls back to the host name. The array
    // starts zeroed and one byte is held back, so the name stays terminated.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(unprivileged.deviceName, host);
    const std::string log = Log();
    EXPECT_NE(log.find("[DEBUG]Load hw info"), std::string::npos);
    EXPECT_EQ(log.find("smbuuid"), std::string::npos) << "an unreadable UUID is no error";
    EXPECT_NE(log.find(":Zento::PCInfoManager::GetDeviceName:"), std::string::npos);
    // The fallback is logged as a warning, and the earlier check finds the function's qualified
    // name in the log line.
    EXPECT_NE(log.find("[WARN]Get device name failed!!"), std::string::npos);
}

TEST_F(DeviceIdentityTest, WithoutAMachineIdTheFirmwareUuidIsHashedTheSameWay) {
    std::ofstream(dmi + "/product_uuid") << "4c4c4544-0031-3510-8052-b4c04f4e3332\n";
    const std::string first = Load().deviceId;
    EXPECT_TRUE(IsGuidText(first)) << first;
    EXPECT_EQ(first.find("4C4C4544"), std::string::npos);
    EXPECT_EQ(Load().deviceId, first);
    // Upper and lower case UUID text must give the same id, so the UUID's letter case is not part
    // of the value the id is derived from.
    std::ofstream(dmi + "/product_uuid") << "4C4C4544-0031-3510-8052-B4C04F4E3332\n";  // case does not matter
    EXPECT_EQ(Load().deviceId, first);
    EXPECT_EQ(Log().find("smbuuid"), std::string::npos);
}

TEST_F(DeviceIdentityTest, WithoutAnySourceEachLoadMakesAFreshRandomId) {
    // An empty or malformed machine id counts as absent. With no UUID either, two loads must give
    // different ids, and the missing UUID is logged as an error.
    for (const char* content : {"", "not-a-machine-id\n"}) {
        std::ofstream(machineId) << content;
        const std::string first = Load().deviceId;
        const std::string second = Load().deviceId;
        EXPECT_TRUE(IsGuidText(first)) << first;
        EXPECT_NE(first, second);
    }
    EXPECT_NE(Log().find("[ERROR]smbuuid get failed, try to use sf uuid"), std::string::npos);
}

}  // namespace
}  // namespace Zento::Testing
