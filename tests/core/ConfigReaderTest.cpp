/*
 * Tests KxReadConfig, which parses config text into a ConfigMap of section, then key, then value
 * list. It also resolves the candidate paths for a config type and picks the first regular file
 * among them. Candidates come, in order, from KESTROSDK_CONFIG_PATH, the working directory's
 * config/ folder, the working directory and the installed folder under the simulated system root.
 * ReadText writes a string to a temporary file and parses it into a fresh map.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/KxReadConfig.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/ScopedEnv.h"
#include "sim/TempDir.h"

namespace {

// Binary mode keeps CR bytes exactly as given, so the CRLF case reaches the parser unchanged.
ConfigMap ReadText(const std::string& text) {
    sim::TempDir dir;
    std::string path = dir / "KxConfig.conf";
    std::ofstream(path, std::ios::binary) << text;
    ConfigMap map;
    KxReadConfig reader;
    EXPECT_EQ(reader.ReadConfigFile(path, map), 0);
    return map;
}

using Values = std::vector<std::string>;

}  // namespace

TEST(ConfigReader, LineRules) {
    struct Case {
        const char* name;
        std::string text;
        ConfigMap expected;
    };
    // Only lines of the form "key = value" count, split at the first " = "; for example "k = a =
    // b" gives key "k" and value "a = b". A header must end in ']', so "[S]\r" is not a header and
    // its key falls into section "". Values split at commas and keep their spaces.
    const std::vector<Case> cases = {
        {"items split at commas",
         "[QLS]\nproducts = A,B\n",
         {{"QLS", {{"products", Values{"A", "B"}}}}}},
        {"leading space kept",
         "[QLS]\nproducts = A, B\n",
         {{"QLS", {{"products", Values{"A", " B"}}}}}},
        {"empty value makes no entry", "[QLS]\nproducts = \n", {}},
        {"no spaces around equals is skipped", "[QLS]\nproducts=A\n", {}},
        {"any slash line is a comment", "[QLS]\n/products = A\n// note = x\n", {}},
        {"key before any header", "products = A\n", {{"", {{"products", Values{"A"}}}}}},
        {"repeated section continues",
         "[QLS]\nproducts = A\n[QLI]\nproducts = X\n[QLS]\nproducts = B\n",
         {{"QLS", {{"products", Values{"A", "B"}}}}, {"QLI", {{"products", Values{"X"}}}}}},
        {"header with trailing space is not a header",
         "[QLI]\n[QLS] \nproducts = A\n",
         {{"QLI", {{"products", Values{"A"}}}}}},
        {"empty and spaced section names",
         "[]\na = 1\n[ x ]\nb = 2\n",
         {{"", {{"a", Values{"1"}}}}, {" x ", {{"b", Values{"2"}}}}}},
        {"key is text before the first ' = '", "k = a = b\n", {{"", {{"k", Values{"a = b"}}}}}},
        {"last line needs no line end", "[S]\nk = v", {{"S", {{"k", Values{"v"}}}}}},
        {"CRLF lines have no headers and keep the CR",
         "[S]\r\nk = v\r\n",
         {{"", {{"k", Values{"v\r"}}}}}},
        {"trailing comma adds no item", "k = a,b,\n", {{"", {{"k", Values{"a", "b"}}}}}},
        {"blank line and spaces-only line skipped", "\n   \nk = v\n", {{"", {{"k", Values{"v"}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadText(c.text), c.expected);
    }
}

// The map is not cleared: values read for an existing key are appended after the old ones.
TEST(ConfigReader, ReadingAddsToTheCallersMap) {
    ConfigMap map = {{"QLS", {{"products", Values{"OLD"}}}}};
    sim::TempDir dir;
    std::string path = dir / "c.conf";
    std::ofstream(path) << "[QLS]\nproducts = NEW\n";
    ASSERT_EQ(KxReadConfig().ReadConfigFile(path, map), 0);
    EXPECT_EQ(map["QLS"]["products"], (Values{"OLD", "NEW"}));
}

TEST(ConfigReader, Split) {
    KxReadConfig reader;
    // Empty fields between or before commas are kept, but a trailing empty field is dropped, and
    // an empty input gives no items.
    EXPECT_EQ(reader.split("a,,b", ','), (Values{"a", "", "b"}));
    EXPECT_EQ(reader.split(",a", ','), (Values{"", "a"}));
    EXPECT_EQ(reader.split("a,b,", ','), (Values{"a", "b"}));
    EXPECT_EQ(reader.split("", ','), Values{});
    EXPECT_EQ(reader.split("abc", ','), Values{"abc"});
}

TEST(ConfigReader, CandidatePathsFollowTheEnvironment) {
    sim::SimSystem system;
    KxReadConfig reader;
    {
        // nullopt unsets the variable, leaving three candidates. Exposure and BSLMode types take
        // the .yaml extension.
        sim::ScopedEnv env("KESTROSDK_CONFIG_PATH", std::nullopt);
        EXPECT_EQ(reader.GetConfigPath("KxConfig"),
                  (Values{"config/KxConfig.conf", "KxConfig.conf",
                          system.HostPath("/usr/share/kestrosdk/KxConfig.conf")}));
        EXPECT_EQ(reader.GetConfigPath("KxExposure").front(), "config/KxExposure.yaml");
        EXPECT_EQ(reader.GetConfigPath("KxBSLMode").front(), "config/KxBSLMode.yaml");
    }
    {
        // A set variable adds its folder as the first of four candidates.
        sim::ScopedEnv env("KESTROSDK_CONFIG_PATH", "/opt/kx");
        EXPECT_EQ(reader.GetConfigPath("KxConfig").front(), "/opt/kx/KxConfig.conf");
        EXPECT_EQ(reader.GetConfigPath("KxConfig").size(), 4u);
    }
    {
        // An empty value is still joined with "/", which yields a path at the root.
        sim::ScopedEnv env("KESTROSDK_CONFIG_PATH", "");
        EXPECT_EQ(reader.GetConfigPath("KxConfig").front(), "/KxConfig.conf");
    }
}

// The joined path keeps a double slash, which the file system still resolves to the file.
TEST(ConfigReader, TrailingSlashInTheEnvironmentStillResolves) {
    sim::TempDir dir;
    std::ofstream(dir / "KxConfig.conf") << "k = v\n";
    sim::ScopedEnv env("KESTROSDK_CONFIG_PATH", dir.Path() + "/");
    KxReadConfig reader;
    std::string found = reader.CheckConfigFile(reader.GetConfigPath("KxConfig"));
    EXPECT_EQ(found, dir.Path() + "//KxConfig.conf");
    ConfigMap map;
    EXPECT_EQ(reader.ReadConfigFile(found, map), 0);
    EXPECT_EQ(map[""]["k"], Values{"v"});
}

// Type names are case-sensitive, so "kxconfig" gives no candidates and a warning. An empty list
// then fails with nothing after the colon.
TEST(ConfigReader, UnknownTypeWarnsAndFindsNothing) {
    sim::LogCapture capture;
    KxReadConfig reader;
    EXPECT_TRUE(reader.GetConfigPath("kxconfig").empty());
    EXPECT_EQ(reader.CheckConfigFile({}), "");
    EXPECT_EQ(capture.Messages(),
              (Values{"Unknown config type: kxconfig", "Config file not found at: "}));
    EXPECT_EQ(capture.Entries()[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN);
}

// Directories and missing paths are passed over, and the first regular file wins. On failure,
// every candidate is listed, joined by ", ".
TEST(ConfigReader, CheckPassesOverFoldersAndMissingFiles) {
    sim::TempDir dir;
    std::filesystem::create_directory(dir / "KxConfig.conf");
    std::filesystem::create_directory(dir / "real");
    std::ofstream(dir / "real/KxConfig.conf") << "";
    KxReadConfig reader;
    EXPECT_EQ(reader.CheckConfigFile(
                  {dir / "missing", dir / "KxConfig.conf", dir / "real/KxConfig.conf"}),
              dir / "real/KxConfig.conf");

    sim::LogCapture capture;
    EXPECT_EQ(reader.CheckConfigFile({dir / "missing", dir / "KxConfig.conf"}), "");
    EXPECT_EQ(capture.Messages(), Values{"Config file not found at: " + dir / "missing" + ", " +
                                         dir / "KxConfig.conf"});
}

TEST(ConfigReader, WorkingDirectoryConfigFolderIsACandidate) {
    // Test binaries run in an empty folder of their own; a config/ made here is found second.
    std::filesystem::create_directory("config");
    std::ofstream("config/KxConfig.conf") << "k = v\n";
    // The variable names a missing folder, so the relative config/ candidate is the first that
    // exists.
    sim::ScopedEnv env("KESTROSDK_CONFIG_PATH", "/nonexistent-kx");
    KxReadConfig reader;
    EXPECT_EQ(reader.CheckConfigFile(reader.GetConfigPath("KxConfig")), "config/KxConfig.conf");
    std::filesystem::remove_all("config");
}

// The installed folder is read through the system root, so a simulated world can hold an
// installed configuration and a machine's own installation never leaks into a test.
TEST(ConfigReader, InstalledFolderIsTheLastCandidate) {
    sim::SimSystem system;
    // Written under the simulated root; HostPath gives where it lies on the host.
    system.WriteFile("/usr/share/kestrosdk/KxConfig.conf", "k = installed\n");
    sim::ScopedEnv env("KESTROSDK_CONFIG_PATH", std::nullopt);
    KxReadConfig reader;
    EXPECT_EQ(reader.CheckConfigFile(reader.GetConfigPath("KxConfig")),
              system.HostPath("/usr/share/kestrosdk/KxConfig.conf"));

    // The working directory is checked before the installed folder, so this file takes over.
    std::ofstream("KxConfig.conf") << "k = here\n";  // the working directory comes before it
    EXPECT_EQ(reader.CheckConfigFile(reader.GetConfigPath("KxConfig")), "KxConfig.conf");
    std::filesystem::remove("KxConfig.conf");
}

TEST(ConfigReader, MissingFileFails) {
    sim::LogCapture capture;
    ConfigMap map;
    std::string path = "/nonexistent-kx/KxConfig.conf";
    // A file that cannot be opened answers -1, leaves the map empty and logs one message.
    EXPECT_EQ(KxReadConfig().ReadConfigFile(path, map), -1);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(capture.Messages(), Values{"Failed to get Config file"});
}
