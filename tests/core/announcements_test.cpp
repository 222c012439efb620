/*
 * Checks how settings and an event turn into a sound, a notification and spoken text.
 * announce_switches works out three switches per kind from defaults, older flags and the stored
 * map, and store_announce_switches writes back what differs from the defaults. Announcer::decide
 * applies those switches to one event and also counts messages, so that a burst is cut short and
 * later summed up by take_summaries. That count lives in the Announcer, so tests sharing one would
 * affect each other. Times are passed in where the burst matters.
 */
#include "media/announcements.h"

#include <gtest/gtest.h>

#include <set>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so the argument must be valid JSON.
UserSettings settings_of(const char* json) { return UserSettings(*parse_json(json)); }

// The switches as the program behaved before they could be chosen.
TEST(Announcements, DefaultsFollowTheOlderFlags) {
    struct Case {
        const char* settings;
        AnnounceKind kind;
        AnnounceSwitches expected;
    };
    // Switches are listed as sound, notify, speak. incoming_alert_on_message turns on the first
    // two, and just for unfocused messages; read_messages_aloud turns on speech for both message
    // kinds. Typing is spoken unless announce_typing is false.
    const Case cases[] = {
        {"{}", AnnounceKind::MessageFocused, {false, false, false}},
        {"{}", AnnounceKind::MessageUnfocused, {false, false, false}},
        {R"({"incoming_alert_on_message": true})", AnnounceKind::MessageUnfocused, {true, true, false}},
        {R"({"incoming_alert_on_message": true})", AnnounceKind::MessageFocused, {false, false, false}},
        {R"({"read_messages_aloud": true})", AnnounceKind::MessageFocused, {false, false, true}},
        {R"({"read_messages_aloud": true})", AnnounceKind::MessageUnfocused, {false, false, true}},
        {"{}", AnnounceKind::TypingStarted, {false, false, true}},
        {R"({"announce_typing": false})", AnnounceKind::TypingStopped, {false, false, false}},
        {"{}", AnnounceKind::ContactOnline, {true, true, false}},
        {"{}", AnnounceKind::ContactOffline, {true, true, false}},
        {"{}", AnnounceKind::FileOffer, {true, false, false}},
        {"{}", AnnounceKind::FileReceived, {true, true, false}},
        {"{}", AnnounceKind::ServerAlert, {true, true, false}},
        {"{}", AnnounceKind::ConnectionLost, {false, true, false}},
        {"{}", AnnounceKind::ConnectionBack, {false, true, false}},
        {"{}", AnnounceKind::MessageSent, {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " " + announce_kind_info(c.kind).key);
        EXPECT_EQ(announce_switches(settings_of(c.settings), c.kind), c.expected);
    }
}

TEST(Announcements, TableIsInKindOrderWithUniqueKeys) {
    const auto& kinds = announce_kinds();
    ASSERT_EQ(kinds.size(), kAnnounceKindCount);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // The position in the table must equal the enum value, because lists of switches are
        // indexed by kind, as the storing test below does with ContactOnline.
        EXPECT_EQ(static_cast<std::size_t>(kinds[i].kind), i);
        // insert reports false for a key already present. The keys name the entries of the stored
        // map, so two kinds with one key would share an entry.
        EXPECT_TRUE(keys.insert(kinds[i].key).second) << kinds[i].key;
    }
}

// Stored entries override single switches; anything unreadable falls back.
TEST(Announcements, StoredMapOverridesAndUnknownOrBrokenEntriesFallBack) {
    UserSettings s = settings_of(R"({
        "incoming_alert_on_message": true,
        "announcements": {
            "message_unfocused": {"speak": true, "notify": false},
            "contact_online": {"sound": "yes", "speak": true},
            "server_alert": [true],
            "from_a_newer_version": {"sound": true}
        }})");
    // The older flag gives {true, true, false}; the entry changes notify and speak and says
    // nothing of sound, which stays on.
    EXPECT_EQ(announce_switches(s, AnnounceKind::MessageUnfocused), (AnnounceSwitches{true, false, true}));
    // "yes" is no boolean, so sound keeps its default of true, while the valid speak beside it
    // still counts.
    EXPECT_EQ(announce_switches(s, AnnounceKind::ContactOnline), (AnnounceSwitches{true, true, true}));
    // An entry that is a list instead of an object is passed over as a whole, leaving the kind's
    // defaults.
    EXPECT_EQ(announce_switches(s, AnnounceKind::ServerAlert), (AnnounceSwitches{true, true, false}));
    UserSettings broken = settings_of(R"({"announcements": "all"})");
    EXPECT_EQ(announce_switches(broken, AnnounceKind::MessageSent), (AnnounceSwitches{true, false, false}));
}

// Switches in effect for each kind, in table order, which is the form store_announce_switches
// takes.
std::vector<AnnounceSwitches> current(const UserSettings& s) {
    std::vector<AnnounceSwitches> out;
    for (const auto& k : announce_kinds()) out.push_back(announce_switches(s, k.kind));
    return out;
}

TEST(Announcements, StoringTheDefaultsAddsNoKeyAndChangesKeepOnlyTheDifference) {
    UserSettings old = settings_of(R"({"username": "bob", "read_messages_aloud": true})");
    UserSettings stored = old;
    // Values equal to the defaults leave no trace, and the defaults include what
    // read_messages_aloud implies, so the settings compare equal to the untouched copy.
    store_announce_switches(stored, current(stored));
    EXPECT_EQ(stored, old);

    // ContactOnline is silent by default and gets speech; MessageFocused is spoken because of
    // read_messages_aloud and loses it. One switch differs in each, so one switch is stored for
    // each, in kind order and not in the order changed here.
    auto chosen = current(stored);
    chosen[static_cast<std::size_t>(AnnounceKind::ContactOnline)].speak = true;
    chosen[static_cast<std::size_t>(AnnounceKind::MessageFocused)].speak = false;
    store_announce_switches(stored, chosen);
    EXPECT_EQ(dump_json(stored.data()[kAnnouncementsKey]),
              R"({"message_focused": {"speak": false}, "contact_online": {"speak": true}})");
    // Laying the stored differences over the defaults must give back exactly the chosen list.
    EXPECT_EQ(current(stored), chosen);

    // Back to the defaults: the key goes away again, but not what a newer
    // version stored.
    stored.data()[kAnnouncementsKey]["later_kind"] = Json{{"sound", true}};
    // old was never written to, so its switches are the defaults. Both known entries vanish, and
    // later_kind, which no known kind claims, keeps the map alive.
    store_announce_switches(stored, current(old));
    EXPECT_EQ(dump_json(stored.data()[kAnnouncementsKey]), R"({"later_kind": {"sound": true}})");
}

TEST(Announcements, EachSwitchAloneDecidesItsPart) {
    for (const auto& info : announce_kinds()) {
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(std::string(info.key) + " switch " + std::to_string(which));
            // All three switches are written out, so the kind's own defaults have no say in the
            // result.
            Json entry = {{"sound", which == 0}, {"notify", which == 1}, {"speak", which == 2}};
            UserSettings s;
            s.set(kAnnouncementsKey, Json{{info.key, entry}});
            // A fresh Announcer for each round keeps messages from adding up to a burst, which
            // would suppress the speech expected below.
            Announcer announcer;
            Announcement a = announcer.decide(s, {info.kind, "bob", "hi", true});
            // A kind may have an empty sound name; then its sound switch yields no sound even when
            // on.
            EXPECT_EQ(a.sound.has_value(), which == 0 && *info.sound);
            if (a.sound) {
                EXPECT_EQ(*a.sound, info.sound);
            }
            EXPECT_EQ(a.notify, which == 1);
            EXPECT_EQ(a.speak.has_value(), which == 2);
        }
    }
}

TEST(Announcements, SpokenTextsAreShort) {
    struct Case {
        AnnouncedEvent event;
        const char* spoken;
    };
    // The event's text is spoken for messages and server alerts; the other kinds here make do with
    // the name or a fixed phrase.
    const Case cases[] = {
        {{AnnounceKind::MessageUnfocused, "bob", "hi"}, "bob says hi"},
        {{AnnounceKind::TypingStarted, "bob", ""}, "bob started typing"},
        {{AnnounceKind::TypingStopped, "bob", ""}, "bob stopped typing"},
        {{AnnounceKind::ContactOnline, "alice", ""}, "alice is online"},
        {{AnnounceKind::ContactOffline, "alice", ""}, "alice is offline"},
        {{AnnounceKind::ServerAlert, "", "Restart at noon"}, "Server alert: Restart at noon"},
        {{AnnounceKind::ConnectionLost, "", ""}, "Connection lost"},
    };
    for (const Case& c : cases) EXPECT_EQ(spoken_text(c.event), c.spoken);
}

// Events that bring no notification of their own get one for their
// Notification switch; the others keep theirs (or none), so a file received
// into an open chat window stays without one.
TEST(Announcements, OwnNotificationsOnlyForEventsWithoutOne) {
    struct Case {
        AnnouncedEvent event;
        const char* title;
        const char* text;
    };
    // An empty title and text stand for no notification. The byte FF in "cy\xff" is not valid
    // UTF-8 and comes out as the replacement character EF BF BD.
    const Case cases[] = {
        {{AnnounceKind::TypingStarted, "bob", ""}, "Typing", "bob is typing..."},
        {{AnnounceKind::TypingStopped, "bob", ""}, "Typing", "bob stopped typing."},
        {{AnnounceKind::FileOffer, "cy\xff", ""}, "File offer", "cy\xef\xbf\xbd wants to send you files."},
        {{AnnounceKind::MessageSent, "bob", "hi"}, "Message sent", "Your message to bob was sent."},
        {{AnnounceKind::FileReceived, "bob", ""}, "", ""},
        {{AnnounceKind::MessageUnfocused, "bob", "hi"}, "", ""},
        {{AnnounceKind::ServerAlert, "", "Restart"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(announce_kind_info(c.event.kind).key);
        EventNotification n = event_notification(c.event);
        EXPECT_EQ(n.title, c.title);
        EXPECT_EQ(n.text, c.text);
    }
}

TEST(Announcements, NeverSpeaksWhatMustNotBeSpoken) {
    UserSettings s = settings_of(R"({"read_messages_aloud": true})");
    Announcer announcer;
    // A false last field vetoes speech even though the settings ask for it; events that leave the
    // field out may be spoken.
    EXPECT_FALSE(announcer.decide(s, {AnnounceKind::MessageFocused, "bob", "hi", false}).speak);
    EXPECT_EQ(announcer.decide(s, {AnnounceKind::MessageFocused, "bob", "hi", true}).speak, "bob says hi");
}

TEST(Announcements, BurstIsSummedUpOnceAfterItsWindow) {
    UserSettings s = settings_of(R"({"read_messages_aloud": true})");
    Announcer announcer;
    // Times are handed to decide and take_summaries explicitly, so the outcome does not depend on
    // how fast the test runs.
    auto t0 = Announcer::Clock::time_point{} + 10s;
    const char* senders[] = {"ann", "bob", "cy", "ann", "bob", "cy", "dee", "ann"};
    std::vector<std::string> spoken;
    int i = 0;
    for (const char* who : senders) {
        // Focused and unfocused messages alternate to show that both count towards the same burst.
        auto kind = i % 2 ? AnnounceKind::MessageFocused : AnnounceKind::MessageUnfocused;
        if (auto said = announcer.decide(s, {kind, who, "x"}, t0 + 100ms * i++).speak) spoken.push_back(*said);
    }
    // Messages arrive every 100 ms from 0 to 700. The first three are spoken; the other five, from
    // ann, bob, cy, dee and ann, are held back, hence 5 messages from 4 people.
    EXPECT_EQ(spoken, (std::vector<std::string>{"ann says x", "bob says x", "cy says x"}));
    ASSERT_TRUE(announcer.summary_pending());
    // Asking too early returns nothing and loses nothing: the summary is still there for the next
    // call.
    EXPECT_TRUE(announcer.take_summaries(t0 + 900ms).empty());  // the burst's second is not over
    // The last message is just 600 ms old at this point, so messages arriving during the burst do
    // not restart its second. Taking the summary also clears it.
    EXPECT_EQ(announcer.take_summaries(t0 + 1300ms), (std::vector<std::string>{"5 new messages from 4 people"}));
    EXPECT_FALSE(announcer.summary_pending());
    // A quiet second later each message is spoken again; other kinds never
    // counted towards the burst.
    EXPECT_EQ(announcer.decide(s, {AnnounceKind::TypingStarted, "ann", ""}, t0 + 1400ms).speak, "ann started typing");
    EXPECT_EQ(announcer.decide(s, {AnnounceKind::MessageFocused, "ann", "y"}, t0 + 3s).speak, "ann says y");
}

TEST(Announcements, BurstSummaryWording) {
    // The count comes before the number of senders, and a single sender reads "person". Both
    // message kinds share the wording.
    EXPECT_EQ(burst_summary(AnnounceKind::MessageUnfocused, 5, 3), "5 new messages from 3 people");
    EXPECT_EQ(burst_summary(AnnounceKind::MessageFocused, 4, 1), "4 new messages from 1 person");
}

}  // namespace
}  // namespace pellix
