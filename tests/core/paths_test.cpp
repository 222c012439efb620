/*
 * Checks which folders and files Paths names on each system and which of them it creates. A
 * PlatformEnv describes the system to imitate, with its variables, home, program path and working
 * folder, so the cases for all three systems run on one machine. Each test works in its own tree
 * below the temporary folder. Several lookups depend on what is on disk at the time of the call,
 * so tests change the tree between two calls on the same object and expect a new answer.
 */
#include "config/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace pellix {
namespace {

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's trees.
        root_ = fs::temp_directory_path() / ("pellix-paths-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that was killed may have left a tree of the same name.
        fs::remove_all(root_);
        // Only the home and the working folder exist at the start; tests that need a program
        // folder on disk make it themselves.
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "cwd");
    }
    void TearDown() override { fs::remove_all(root_); }

    PlatformEnv env(OsKind os, fs::path exe, std::map<std::string, std::string> vars = {}) {
        PlatformEnv e;
        e.os = os;
        // Holds its own copy of the variables, since the function is called after this helper has
        // returned. A variable set to "" is returned as an empty string, distinct from an unset
        // one.
        e.getenv = [vars](const std::string& k) -> std::optional<std::string> {
            auto it = vars.find(k);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        e.home = root_ / "home";
        e.executable = std::move(exe);
        fs::path cwd = root_ / "cwd";
        e.cwd = [cwd] { return cwd; };
        e.temp = root_ / "tmp";
        return e;
    }
    fs::path root_;
};

TEST_F(PathsTest, ConfigFolderPerSystem) {
    fs::path exe = root_ / "bin" / "pellix-messenger";
    // Without APPDATA the folder sits directly in the home.
    EXPECT_EQ(Paths(env(OsKind::Windows, exe)).config_dir(), root_ / "home" / "PellixMessenger");
    EXPECT_EQ(Paths(env(OsKind::Windows, exe, {{"APPDATA", (root_ / "appdata").string()}})).config_dir(),
              root_ / "appdata" / "PellixMessenger");
    EXPECT_EQ(Paths(env(OsKind::MacOS, exe)).config_dir(),
              root_ / "home" / "Library" / "Application Support" / "PellixMessenger");
    EXPECT_EQ(Paths(env(OsKind::Linux, exe)).config_dir(), root_ / "home" / ".config" / "PellixMessenger");
    Paths xdg(env(OsKind::Linux, exe, {{"XDG_CONFIG_HOME", (root_ / "xdg").string()}}));
    EXPECT_EQ(xdg.config_dir(), root_ / "xdg" / "PellixMessenger");
    EXPECT_EQ(xdg.settings_path(), root_ / "xdg" / "PellixMessenger" / "user_settings.json");
    EXPECT_EQ(xdg.log_path(), root_ / "xdg" / "PellixMessenger" / "logs" / "pellix_client.log");
}

// A relative base would make the settings move with the working folder, so it is passed over like
// an empty one. The absolute row shows that the variable is otherwise obeyed.
TEST_F(PathsTest, EmptyOrRelativeBaseVariablesCountAsUnset) {
    fs::path exe = root_ / "bin" / "pellix-messenger";
    const fs::path dot_config = root_ / "home" / ".config" / "PellixMessenger";
    struct Case {
        OsKind os;
        const char* name;
        std::string value;
        fs::path want;
    } cases[] = {
        {OsKind::Linux, "XDG_CONFIG_HOME", "", dot_config},
        {OsKind::Linux, "XDG_CONFIG_HOME", "relative-config", dot_config},
        {OsKind::Linux, "XDG_CONFIG_HOME", "./conf", dot_config},
        {OsKind::Linux, "XDG_CONFIG_HOME", (root_ / "xdg").string(), root_ / "xdg" / "PellixMessenger"},
        {OsKind::Windows, "APPDATA", "", root_ / "home" / "PellixMessenger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Paths p(env(c.os, exe, {{c.name, c.value}}));
        EXPECT_EQ(p.config_dir(), c.want);
        EXPECT_EQ(p.log_path(), c.want / "logs" / "pellix_client.log");
    }
}

TEST_F(PathsTest, UncreatableConfigFolderIsReportedOnce) {
    // A plain file in place of the base folder makes creation fail even for root, which a folder
    // without write permission would not. The temporary stream is closed at the end of the
    // statement.
    std::ofstream(root_ / "not-a-folder") << "x";
    std::vector<std::string> console;
    Paths p(env(OsKind::Linux, root_ / "bin" / "pellix-messenger", {{"XDG_CONFIG_HOME", (root_ / "not-a-folder").string()}}),
            [&](const std::string& line) { console.push_back(line); });
    const fs::path dir = root_ / "not-a-folder" / "PellixMessenger";
    // The path is returned even though the folder could not be made.
    EXPECT_EQ(p.config_dir(), dir);
    // These calls need the same folder and so meet the same failure; their results do not matter,
    // only that no further line is reported.
    p.settings_path();
    p.logs_dir();
    p.downloaded_sounds_dir();
    ASSERT_EQ(console.size(), 1u);
    const std::string start = "Error: Could not create the configuration folder '" + dir.string() + "'. Reason: ";
    EXPECT_EQ(console[0].substr(0, start.size()), start);
    EXPECT_GT(console[0].size(), start.size());
}

TEST_F(PathsTest, FoldersAreCreatedAgainAfterDeletion) {
    Paths p(env(OsKind::Linux, root_ / "bin" / "pellix-messenger"));
    fs::path logs = p.logs_dir();
    EXPECT_TRUE(fs::is_directory(logs));
    // Removes the parent too, so logs_dir must create the whole chain again and not rely on having
    // done so before.
    fs::remove_all(p.config_dir());
    EXPECT_TRUE(fs::is_directory(p.logs_dir()));
    EXPECT_TRUE(fs::is_directory(p.downloaded_sounds_dir()));
    EXPECT_TRUE(fs::is_directory(p.tts_cache_dir()));
    EXPECT_TRUE(fs::is_directory(p.help_docs_dir()));
}

TEST_F(PathsTest, MacBundleAndResources) {
    // The capitals show that the bundle's extension is matched without regard to case.
    fs::path bundle = root_ / "Apps" / "Pellix Messenger.APP";
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::create_directories(bundle / "Contents" / "Resources");
    Paths p(env(OsKind::MacOS, bundle / "Contents" / "MacOS" / "pellix"));
    EXPECT_EQ(p.macos_bundle_path(), bundle);
    EXPECT_EQ(p.bundle_resources_dir(), bundle / "Contents" / "Resources");
    // Other systems have no bundle, and resources are the program folder.
    Paths linux_paths(env(OsKind::Linux, bundle / "Contents" / "MacOS" / "pellix"));
    EXPECT_EQ(linux_paths.macos_bundle_path(), std::nullopt);
    EXPECT_EQ(linux_paths.bundle_resources_dir(), bundle / "Contents" / "MacOS");
}

TEST_F(PathsTest, ShippedSoundsAndVideosFollowTheWorkingFolder) {
    fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    Paths p(env(OsKind::Linux, bin / "pellix-messenger"));
    // Nothing exists: the working folder's, not created.
    EXPECT_EQ(p.shipped_sounds_dir(), root_ / "cwd" / "sounds");
    EXPECT_FALSE(fs::exists(root_ / "cwd" / "sounds"));
    fs::create_directories(bin / "sounds");
    // Same object as before, so the first answer was not kept: the program folder wins as soon as
    // it has the sounds.
    EXPECT_EQ(p.shipped_sounds_dir(), bin / "sounds");
    // Demo videos fall back to the working folder and create it.
    EXPECT_EQ(p.demo_videos_dir(), root_ / "cwd" / "assets" / "videos");
    EXPECT_TRUE(fs::is_directory(root_ / "cwd" / "assets" / "videos"));
    fs::create_directories(bin / "assets" / "videos");
    // Both video folders exist by now, and the program's own comes first.
    EXPECT_EQ(p.demo_videos_dir(), bin / "assets" / "videos");
}

TEST_F(PathsTest, InstallerDetectionAndDocuments) {
    fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    Paths p(env(OsKind::Windows, bin / "pellix_messenger.exe"));
    EXPECT_FALSE(p.installed_by_installer());
    // The file's presence beside the program is what counts; its content is a single letter.
    std::ofstream(bin / "unins000.exe") << "x";
    EXPECT_TRUE(p.installed_by_installer());
    EXPECT_EQ(p.received_files_dir(), root_ / "home" / "Documents" / "PellixMessenger" / "files");
    EXPECT_EQ(p.chats_dir(), root_ / "home" / "Documents" / "PellixMessenger" / "chats");
}

}  // namespace
}  // namespace pellix
