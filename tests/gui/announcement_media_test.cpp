// The Announcements switches against the real media: the main window wired
// to sounds, notifications and speech the way the program wires it, with a
// private sound server, a stand-in notification service on the session bus
// and a stand-in speech server listening.
#include "app/media_hooks.h"
#include "media/announcements.h"
#include "media/sound_player.h"
#include "support/fake_notifications.h"
#include "support/fake_speech.h"
#include "support/gui_helpers.h"
#include "support/pulse_server.h"
#include "ui/chat/chat_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// One event of a kind, made the way the program makes it.
struct EventCase {
    AnnounceKind kind;
    std::function<void()> fire;
    std::string title;   // of its notification
    std::string spoken;  // its text read aloud
};

// The stored choices: every switch of every event off, but `kind`'s as given.
Json only(AnnounceKind kind, AnnounceSwitches on) {
    Json map = Json::object();
    for (const auto& info : announce_kinds()) {
        AnnounceSwitches s = info.kind == kind ? on : AnnounceSwitches{};
        map[info.key] = {{"sound", s.sound}, {"notify", s.notify}, {"speak", s.speak}};
    }
    return map;
}

// The new entries of `all` since `from`, up to the closing marker, which must come.
template <class T, class Text>
std::vector<std::string> up_to_marker(const std::vector<T>& all, size_t from, const std::string& marker, Text text) {
    std::vector<std::string> out;
    for (size_t i = from; i < all.size(); ++i) {
        std::string t = text(all[i]);
        if (t == marker) return out;
        out.push_back(t);
    }
    ADD_FAILURE() << "the marker " << marker << " never came";
    return out;
}

// For one event of each kind, each switch on and then off (sound and speech
// on with the notification off, then the other way round): what reaches the
// sound server, the notification service and the speech server. Each round
// ends with a quiet marker sound, a marker notification and a marker text
// through the same hooks, so that what an event did not do is known too.
TEST(AnnouncementMedia, EachSwitchReachesItsServiceOrNothing) {
    if (!test::have_session_bus()) GTEST_SKIP() << "no session bus";
    test::PulseServer pulse;
    if (!pulse.available()) GTEST_SKIP() << "no PulseAudio server could be started";
    test::FakeNotificationService notifications("body");
    test::TempDir dir;
    test::FakeSpeechServer speech(dir.path() / "speechd.sock");

    // Every event sound plays at full scale (peak 3000), the marker at a quarter.
    for (const auto& info : announce_kinds())
        if (*info.sound) dir.write(std::string("sounds/default/") + info.sound, test::make_wav(2400));
    auto quiet = scale_wav_samples(test::make_wav(2400), 0.25);
    ASSERT_TRUE(quiet);
    dir.write("sounds/default/marker.wav", *quiet);
    auto sounds = SoundService::create({dir.path() / "sounds", dir.path() / "downloaded"}, system_sound_player(),
                                       [](const std::string&, const std::string&, int) {});

    UserSettings settings(Json{{"sound_volume", 100}});
    MainFrameHooks hooks;
    hooks.send = [](const Json&) { return true; };
    set_media_hooks(hooks, settings, sounds);
    auto play = hooks.play_sound;
    auto notify = hooks.notify;
    auto speak = hooks.speak;
    auto* frame = new MainFrame("ann", "Home", settings, hooks);
    ASSERT_TRUE(test::show_and_point(frame));
    auto deliver = [&](const Json& m) {
        frame->on_session_message({m["action"].get<std::string>(), SessionTarget::MainWindow, m});
    };
    Json contacts = Json::array({Json{{"user", "bob"}, {"online", true}, {"blocked", 0}},
                                 Json{{"user", "cy"}, {"online", true}, {"blocked", 0}}});
    deliver({{"action", "contact_list"}, {"contacts", contacts}});
    // bob's chat window is open and has the keyboard.
    ChatDialog* chat = frame->open_chat("bob");
    ASSERT_TRUE(test::pump_until([&] { return chat->IsShownOnScreen(); }));
    wxUIActionSimulator().MouseMove(chat->GetScreenRect().GetTopLeft() + wxPoint(60, 60));
    ASSERT_TRUE(test::pump_until([&] { return chat->IsActive(); })) << "bob's chat window never became active";

    const std::vector<EventCase> cases = {
        {AnnounceKind::MessageFocused,
         [&] { deliver({{"action", "msg"}, {"from", "bob"}, {"msg", "ping"}, {"time", 0}}); }, "New message",
         "bob says ping"},
        {AnnounceKind::MessageUnfocused,
         [&] { deliver({{"action", "msg"}, {"from", "cy"}, {"msg", "hi"}, {"time", 0}}); }, "New message",
         "cy says hi"},
        {AnnounceKind::TypingStarted, [&] { deliver({{"action", "typing"}, {"from", "bob"}, {"typing", true}}); },
         "Typing", "bob started typing"},
        {AnnounceKind::TypingStopped, [&] { deliver({{"action", "typing"}, {"from", "bob"}, {"typing", false}}); },
         "Typing", "bob stopped typing"},
        {AnnounceKind::ContactOnline,
         [&] {
             deliver({{"action", "contact_status"}, {"user", "cy"}, {"online", false}});
             deliver({{"action", "contact_status"}, {"user", "cy"}, {"online", true}});
         },
         "Contact online", "cy is online"},
        {AnnounceKind::ContactOffline,
         [&] {
             deliver({{"action", "contact_status"}, {"user", "cy"}, {"online", true}});
             deliver({{"action", "contact_status"}, {"user", "cy"}, {"online", false}});
         },
         "Contact offline", "cy is offline"},
        // File and connection events come from the application, which calls
        // the main window just so.
        {AnnounceKind::FileOffer, [&] { frame->announce({AnnounceKind::FileOffer, "cy", ""}, "", ""); },
         "File offer", "cy offers a file"},
        {AnnounceKind::FileReceived,
         [&] {
             frame->announce({AnnounceKind::FileReceived, "cy", ""}, "Files Received", "cy sent you 2 file(s)", 5);
         },
         "Files Received", "cy sent you files"},
        {AnnounceKind::ServerAlert, [&] { deliver({{"action", "server_alert"}, {"message", "Restart at noon"}}); },
         "Server Alert", "Server alert: Restart at noon"},
        {AnnounceKind::ConnectionLost,
         [&] {
             frame->announce({AnnounceKind::ConnectionLost, "", ""}, "Connection lost",
                             "Reconnecting in the background...", 6);
         },
         "Connection lost", "Connection lost"},
        {AnnounceKind::ConnectionBack,
         [&] { frame->announce({AnnounceKind::ConnectionBack, "", ""}, "Reconnected", "Signed in again.", 5); },
         "Reconnected", "Connected again"},
        {AnnounceKind::MessageSent,
         [&] {
             chat->input_ctrl()->ChangeValue("see you");
             chat->on_send();
         },
         "Message sent", "Sent"},
    };
    ASSERT_EQ(cases.size(), announce_kinds().size());

    int round = 0;
    for (const EventCase& c : cases) {
        const AnnounceKindInfo& info = announce_kind_info(c.kind);
        for (AnnounceSwitches on : {AnnounceSwitches{true, false, true}, AnnounceSwitches{false, true, false}}) {
            SCOPED_TRACE(std::string(info.key) + (on.sound ? ": sound and speech on" : ": notification on"));
            settings.set(kAnnouncementsKey, only(c.kind, on));
            const std::string marker = "marker " + std::to_string(++round);
            const size_t notes_before = notifications.calls().size();
            const size_t said_before = speech.spoken(0).size();

            int peak = pulse.peak_while([&] {
                c.fire();
                play("marker.wav");
                notify(marker, "", 1);
                speak(marker);
                return true;
            });

            auto notes = notifications.calls(0);
            ASSERT_TRUE(test::pump_until([&] {
                notes = notifications.calls(0);
                return std::any_of(notes.begin(), notes.end(), [&](const Json& n) { return n["summary"] == marker; });
            }, 10s)) << "the marker notification never came";
            std::vector<std::string> titles = up_to_marker(notes, notes_before, marker, [](const Json& n) {
                return n["summary"].get<std::string>();
            });
            auto said = speech.spoken(0);
            ASSERT_TRUE(test::pump_until([&] {
                said = speech.spoken(0);
                return std::find(said.begin(), said.end(), marker) != said.end();
            }, 10s)) << "the marker text was never spoken";
            std::vector<std::string> spoken = up_to_marker(said, said_before, marker, [](const std::string& s) { return s; });

            EXPECT_EQ(titles, on.notify ? std::vector<std::string>{c.title} : std::vector<std::string>{});
            EXPECT_EQ(spoken, on.speak ? std::vector<std::string>{c.spoken} : std::vector<std::string>{});
            ASSERT_GT(peak, 400) << "not even the marker was heard";
            // The marker alone peaks near 750, an event sound near 3000.
            const bool has_sound = *info.sound != '\0';
            EXPECT_EQ(peak > 1800, on.sound && has_sound) << "peak " << peak;
        }
    }
    frame->exiting = true;
    frame->Destroy();
    test::pump_for(50ms);
}

}  // namespace
}  // namespace pellix
