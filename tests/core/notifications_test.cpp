#include "media/notifications.h"

#include "platform/process.h"
#include "support/fake_notifications.h"
#include "support/recorded_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace pellix {
namespace {

using Args = std::vector<std::string>;

TEST(Notifications, BodyEscapingTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"<a href=\"http://evil\">click</a>", "&lt;a href=\"http://evil\"&gt;click&lt;/a&gt;"},
        {"<img src='x.png'/>", "&lt;img src='x.png'/&gt;"},
        {"Tom & Jerry &amp;", "Tom &amp; Jerry &amp;amp;"},
        {"I'm here, \"quoted\"", "I'm here, \"quoted\""},  // servers would show &#39; literally
        {"&#39; &quot;", "&amp;#39; &amp;quot;"},
        {"caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d", "caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_notification_body(c.in), c.out) << c.in;
}

TEST(Notifications, ReachTheSessionNotificationService) {
    if (!test::have_session_bus()) GTEST_SKIP() << "no session bus";
    {
        test::FakeNotificationService markup("body,body-markup");
        show_notification("Alice", "see <a href=\"http://x.test\">this</a> & <img src=\"y\">", 3);
        auto calls = markup.calls(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["app_name"], "Pellix Messenger");
        EXPECT_EQ(calls[0]["summary"], "Alice");
        EXPECT_EQ(calls[0]["body"],
                  "see &lt;a href=\"http://x.test\"&gt;this&lt;/a&gt; &amp; &lt;img src=\"y\"&gt;");
        EXPECT_EQ(calls[0]["timeout"], 3000);
    }
    {
        // A server that shows the body as plain text gets it unchanged.
        test::FakeNotificationService plain("body");
        show_notification("Bob", "1 < 2 & <b>bold</b>");
        auto calls = plain.calls(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["body"], "1 < 2 & <b>bold</b>");
        EXPECT_EQ(calls[0]["timeout"], 5000);
    }
}

TEST(Speech, CommandsKeepTheTextAsData) {
    const std::string text = "-r 100 \"quoted\" it's $(rm -rf x); \xe2\x80\x98typographic\xe2\x80\x99";
    SpeechCommand linux_cmd = speech_command(OsKind::Linux, text);
    EXPECT_EQ(linux_cmd.argv, (Args{"spd-say", "--", text}));
    EXPECT_FALSE(linux_cmd.input);

    for (OsKind os : {OsKind::MacOS, OsKind::Windows}) {
        SpeechCommand cmd = speech_command(os, text);
        ASSERT_TRUE(cmd.input);
        EXPECT_EQ(*cmd.input, text);
        for (const auto& arg : cmd.argv) EXPECT_EQ(arg.find("quoted"), std::string::npos) << arg;
    }
}

TEST(Speech, TextReachesTheSpeechProgramWhole) {
    test::RecordedProgram spd("spd-say");
    const std::string hyphen = "-w --rate=100 hello";
    const std::string quotes = "it's \"quoted\" `id` $(touch pwned) \xe2\x80\x9c" "done\xe2\x80\x9d";
    speak_text(hyphen);
    speak_text(quotes);
    speak_text("");  // nothing is started for no text
    auto calls = spd.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<Args> args = {calls[0].args, calls[1].args};
    std::sort(args.begin(), args.end());
    EXPECT_EQ(args[0], (Args{"--", hyphen}));
    EXPECT_EQ(args[1], (Args{"--", quotes}));
    EXPECT_EQ(spd.calls(3, std::chrono::milliseconds(200)).size(), 2u);
}

// The real spd-say against a stand-in speech server: a text that looks like
// options or holds quotes is spoken as it is.
TEST(Speech, RealSpeechProgramSpeaksTheTextAsData) {
    auto spd_say = find_program("spd-say");
    if (!spd_say) GTEST_SKIP() << "speech-dispatcher is not installed";
    test::TempDir dir;
    auto record = dir.path() / "spoken.jsonl";
    auto socket = dir.path() / "speechd.sock";
    test::HelperProcess server({"/usr/bin/python3", std::string(PELLIX_SOURCE_DIR) + "/tests/support/fake_speechd.py",
                                "--socket", socket.string(), "--record", record.string()});
    ASSERT_EQ(server.first_line(), "ready");
    const char* old = std::getenv("SPEECHD_ADDRESS");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("SPEECHD_ADDRESS", ("unix_socket:" + socket.string()).c_str(), 1);
    const std::string hyphen = "-w --rate=100 hello";
    const std::string quotes = "it's \"quoted\" $(id) \xe2\x80\x9c" "done\xe2\x80\x9d";
    speak_text(hyphen);
    speak_text(quotes);
    std::vector<std::string> spoken;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (spoken.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        spoken.clear();
        std::ifstream in(record);
        std::string line;
        while (std::getline(in, line) && !in.eof()) spoken.push_back(Json::parse(line).get<std::string>());
    }
    if (saved) {
        ::setenv("SPEECHD_ADDRESS", saved->c_str(), 1);
    } else {
        ::unsetenv("SPEECHD_ADDRESS");
    }
    std::sort(spoken.begin(), spoken.end());
    EXPECT_EQ(spoken, (Args{hyphen, quotes}));
}

TEST(Speech, NothingWithoutASpeechProgram) {
    test::RecordedProgram none("spd-say", /*install=*/false, /*only_this=*/true);
    testing::internal::CaptureStderr();
    speak_text("hello");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WindowTheme, NeverDarkOffWindows) {
    EXPECT_FALSE(is_windows_dark_mode());
    EXPECT_FALSE(WxMswDarkMode::instance().enable(nullptr, true));
}

}  // namespace
}  // namespace pellix
