/*
 * Tests desktop notifications, speech output and the Windows dark theme code. Notification and
 * speech texts go to fake services that record what reached them, so the checks look at the
 * receiving end. Speaking happens on a worker, which is why the tests wait for the spoken texts or
 * for an idle service before they compare. The theme code reaches the registry and the window
 * manager through functions in ThemeServices, so its Windows cases need no Windows.
 */
#include "media/notifications.h"

#include "platform/speech.h"
#include "support/fake_notifications.h"
#include "support/fake_speech.h"
#include "support/recorded_program.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <mutex>
#include <thread>

namespace pellix {
namespace {

namespace fs = std::filesystem;

// Escaping covers &, < and >, and leaves quotes and UTF-8 bytes as they are. An entity already in
// the text is escaped once more, so that &amp; becomes &amp;amp; and the reader sees the
// characters that were sent.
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
        // The capability list decides the form of the body: a server that names body-markup would
        // interpret tags, so it gets them escaped. The block ends this server before the plain one
        // starts.
        test::FakeNotificationService markup("body,body-markup");
        show_notification("Alice", "see <a href=\"http://x.test\">this</a> & <img src=\"y\">", 3);
        auto calls = markup.calls(1);
        // ASSERT, because the lines below index the first call.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["app_name"], "Pellix Messenger");
        EXPECT_EQ(calls[0]["summary"], "Alice");
        EXPECT_EQ(calls[0]["body"],
                  "see &lt;a href=\"http://x.test\"&gt;this&lt;/a&gt; &amp; &lt;img src=\"y\"&gt;");
        // The duration is given in seconds and sent in milliseconds.
        EXPECT_EQ(calls[0]["timeout"], 3000);
    }
    {
        // A server that shows the body as plain text gets it unchanged.
        test::FakeNotificationService plain("body");
        show_notification("Bob", "1 < 2 & <b>bold</b>");
        auto calls = plain.calls(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["body"], "1 < 2 & <b>bold</b>");
        // No duration was passed, so this is the default of 5 seconds.
        EXPECT_EQ(calls[0]["timeout"], 5000);

        // A flood: a few wait for the service, the rest are dropped, and
        // every text is cut.
        const std::string title(5000, 'T'), body(100000, 'x');
        for (int i = 0; i < 2000; ++i) show_notification(title, body);
        EXPECT_LE(pending_notifications(), 16u);
        // All 2001 calls are not expected to arrive, so the three seconds bound the wait and the
        // calls recorded by then are checked.
        calls = plain.calls(1 + 2000, std::chrono::seconds(3));
        // Bob's call plus a full queue of 16: a text that was accepted must still be delivered.
        EXPECT_GE(calls.size(), 1u + 16u);
        EXPECT_LT(calls.size(), 1u + 2000u) << "none was dropped";
        // The ellipsis comes on top of the limit: a title of 5000 characters ends up with 200 and
        // the ellipsis, a body with 1000 and the ellipsis.
        EXPECT_EQ(calls.back()["summary"], std::string(200, 'T') + "\u2026");
        EXPECT_EQ(calls.back()["body"], std::string(1000, 'x') + "\u2026");
    }
}

TEST(Speech, CommandsKeepTheTextAsData) {
    // Starts like an option and holds quotes and a command substitution, each of which would
    // change meaning as part of a command line.
    const std::string text = "-r 100 \"quoted\" it's $(rm -rf x); \xe2\x80\x98typographic\xe2\x80\x99";
    EXPECT_FALSE(speech_command(OsKind::Linux, text)) << "Linux speaks through speech-dispatcher's library";
    for (OsKind os : {OsKind::MacOS, OsKind::Windows}) {
        auto cmd = speech_command(os, text);
        ASSERT_TRUE(cmd);
        ASSERT_TRUE(cmd->input);
        EXPECT_EQ(*cmd->input, text);
        // The word "quoted" marks the text. It would be found in an argument even if the quote
        // marks around it had been escaped.
        for (const auto& arg : cmd->argv) EXPECT_EQ(arg.find("quoted"), std::string::npos) << arg;
    }
}

// All three kinds of line end become CR LF and a NUL becomes a blank. A line with a single dot
// stays as it is at this step. The s suffix keeps the whole NUL row; a plain literal would end at
// the NUL.
TEST(Speech, ProtocolTextTable) {
    using namespace std::string_literals;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"one\ntwo\r\nthree\rfour", "one\r\ntwo\r\nthree\r\nfour"},
        {"end\n.\nmore", "end\r\n.\r\nmore"},
        {"nul\0inside"s, "nul inside"},
    };
    for (const auto& c : cases) EXPECT_EQ(speech_protocol_text(c.in), c.out) << c.in;
}

TEST(Speech, LongTextReachesTheSpeechServerWholeAndNeverACommandLine) {
    test::TempDir dir;
    test::RecordedProgram spd_say("spd-say");  // the program that used to get the text as an argument
    test::FakeSpeechServer server(dir.path() / "speechd.sock");
    // In the speech protocol a line with a single dot ends the text, so the dot lines show whether
    // anything is cut or doubled on the way. The literal is split before "done" because a hex
    // escape takes in every hex digit after it, and d is one.
    std::string text = "-w --rate=100 it's \"quoted\" `id` $(touch pwned)\n.\n..two dots\n\xe2\x80\x9c" "done\xe2\x80\x9d\n";
    while (text.size() < 200 * 1024) text += "a long message line that goes on and on, ";
    // A distinct ending, so that a cut at the end cannot pass unnoticed.
    text += "the end";
    speak_text(text);
    speak_text("second");
    EXPECT_EQ(server.spoken(2), (std::vector<std::string>{text, "second"}));
    EXPECT_TRUE(spd_say.calls().empty()) << "no program started with the text";
}

TEST(Speech, FailureIsReportedOnceAndTheNextTextConnectsAgain) {
    test::TempDir dir;
    test::FakeSpeechServer server(dir.path() / "speechd.sock", /*listen=*/false);
    // Declared before the service, and so destroyed after it, because the callback uses both. The
    // mutex is needed as the callback may run on the worker's thread.
    std::vector<std::string> console;
    std::mutex console_mutex;
    SpeechDispatcherService speech([&](const std::string& line) {
        std::lock_guard lock(console_mutex);
        console.push_back(line);
    });
    speech.speak("first");
    speech.speak("second");
    // Both texts must have failed before the lines are counted; otherwise a second report could
    // still be on its way.
    ASSERT_TRUE(speech.wait_idle(std::chrono::seconds(10)));
    {
        std::lock_guard lock(console_mutex);
        ASSERT_EQ(console.size(), 1u);
        // rfind from position 0 tests for a prefix. The reason after it comes from elsewhere, so
        // it is only required not to be empty.
        EXPECT_EQ(console[0].rfind("TTS speak failed: ", 0), 0u) << console[0];
        EXPECT_GT(console[0].size(), std::string("TTS speak failed: ").size());
    }
    server.start();
    // Goes through the same service object, so the earlier failures must not have disabled it.
    speech.speak("third");
    EXPECT_EQ(server.spoken(1), std::vector<std::string>{"third"});
}

TEST(Speech, SpeakingReturnsAtOnceWhileTheServerIsSilent) {
    // A socket that takes connections and never answers them.
    test::TempDir dir;
    const fs::path socket_path = dir.path() / "mute.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte less than the array, so the zero from addr{} stays as the terminator.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // No accept follows. The kernel completes connections into the backlog, so a client connects
    // and then waits for an answer that does not come.
    ASSERT_EQ(::listen(listener, 4), 0);
    test::FakeSpeechServer env(socket_path, /*listen=*/false);
    {
        SpeechDispatcherService speech(nullptr);
        // Each call comes back while the first text still waits for the server.
        for (int i = 0; i < 100; ++i) speech.speak("text " + std::to_string(i));
        // Not idle after 200 ms proves that the loop above ended with work still pending.
        EXPECT_FALSE(speech.wait_idle(std::chrono::milliseconds(200))) << "the worker waits, not the caller";
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);  // lets the waiting worker end
    }
}

// The registry's app theme value as each system reads it: only 0 on
// Windows is dark; the value is asked for under the user's theme key.
TEST(WindowTheme, DarkOnlyForAZeroAppThemeOnWindows) {
    struct Case {
        OsKind os;
        std::optional<std::uint32_t> value;
        // Makes the registry read fail; the answer must then be "not dark" and no exception may
        // escape.
        bool throws;
        bool dark;
    } cases[] = {
        {OsKind::Windows, 0u, false, true},         {OsKind::Windows, 1u, false, false},
        {OsKind::Windows, 0xffffffffu, false, false}, {OsKind::Windows, std::nullopt, false, false},
        {OsKind::Windows, 0u, true, false},         {OsKind::Linux, 0u, false, false},
        {OsKind::MacOS, 0u, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        ThemeServices services;
        services.os = c.os;
        services.read_user_dword = [&](const std::string& key, const std::string& value) {
            asked.push_back(key + "|" + value);
            if (c.throws) throw std::runtime_error("access denied");
            return c.value;
        };
        // A missing value is printed as 42, which no row uses.
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.os) << " " << c.value.value_or(42) << " " << c.throws);
        EXPECT_EQ(is_windows_dark_mode(services), c.dark);
        if (c.os == OsKind::Windows) {
            EXPECT_EQ(asked, std::vector<std::string>{
                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize|AppsUseLightTheme"});
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
    // This system has no registry: whatever its appearance, never dark.
    EXPECT_FALSE(is_windows_dark_mode());
}

// The title bar: attribute 20, else 19, which later windows then use from
// the start once it has worked; nothing at all off Windows or without the
// window manager's library.
TEST(WindowTheme, TitleBarTriesTwentyThenKeepsNineteen) {
    struct Call {
        int attribute;
        bool on;
        // Lets whole call lists be compared, so order and number count as well.
        bool operator==(const Call&) const = default;
    };
    struct Case {
        const char* name;
        OsKind os;
        // In these rows 0 alone means success: -1 and 5 both fail. No value at all means the
        // library is missing, and then 19 is not tried.
        std::map<int, std::optional<long>> results;  // per attribute
        std::vector<bool> enabled;                   // three windows in turn
        std::vector<Call> calls;
    } cases[] = {
        {"20 works", OsKind::Windows, {{20, 0}, {19, 0}}, {true, true, true}, {{20, true}, {20, true}, {20, false}}},
        {"only 19 works", OsKind::Windows, {{20, -1}, {19, 0}}, {true, true, true},
         {{20, true}, {19, true}, {19, true}, {19, false}}},
        {"neither works", OsKind::Windows, {{20, -1}, {19, 5}}, {false, false, false},
         {{20, true}, {19, true}, {20, true}, {19, true}, {20, false}, {19, false}}},
        {"no library", OsKind::Windows, {{20, std::nullopt}, {19, std::nullopt}}, {false, false, false},
         {{20, true}, {20, true}, {20, false}}},
        {"Linux", OsKind::Linux, {{20, 0}, {19, 0}}, {false, false, false}, {}},
        {"macOS", OsKind::MacOS, {{20, 0}, {19, 0}}, {false, false, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Call> calls;
        ThemeServices services;
        services.os = c.os;
        services.set_window_attribute = [&](wxWindow*, int attribute, bool on) {
            // Recorded before the lookup, which throws for an attribute outside the row, so an
            // unexpected attribute still appears in the list.
            calls.push_back({attribute, on});
            return c.results.at(attribute);
        };
        // One object serves all three windows, because what it learns carries over. With only 19
        // working, the first window tries 20 and 19 and the next two go straight to 19: four
        // calls. If neither works nothing is kept, and three windows make six calls.
        WxMswDarkMode mode(services);
        std::vector<bool> enabled;
        enabled.push_back(mode.enable(nullptr));
        enabled.push_back(mode.enable(nullptr, true));
        // Turns the attribute off. The result tells whether the call worked, not whether the title
        // bar is dark, so "20 works" expects true here too.
        enabled.push_back(mode.enable(nullptr, false));
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_TRUE(calls == c.calls) << calls.size() << " calls";
    }

    ThemeServices throwing;
    throwing.os = OsKind::Windows;
    // The return type is spelled out because a body that only throws would be deduced as void.
    throwing.set_window_attribute = [](wxWindow*, int, bool) -> std::optional<long> {
        throw std::runtime_error("window gone");
    };
    EXPECT_FALSE(WxMswDarkMode(throwing).enable(nullptr));
    EXPECT_FALSE(WxMswDarkMode::instance().enable(nullptr, true));
}

}  // namespace
}  // namespace pellix
