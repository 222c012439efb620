// Announcements by event: for each kind of event, whether it plays its
// sound, shows a desktop notification and is read aloud.
//
// The user's choices live in user_settings.json under `announcements`, a map
// from an event's key to its switches ({"sound": .., "notify": .., "speak":
// ..}). A missing map, a missing event or a missing switch falls back to its
// default; unknown events and values that are not truth values are ignored,
// so older and newer files load alike. The defaults are what the program did
// before the choices existed, several of them following the older flags
// ("Play sound/notification on incoming messages", "Read incoming chat
// messages aloud", "Announce typing start/stop").
#pragma once

#include "config/user_settings.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

inline constexpr const char* kAnnouncementsKey = "announcements";

enum class AnnounceKind {
    MessageFocused,    // a chat message whose chat window has the focus
    MessageUnfocused,  // any other chat message
    TypingStarted,
    TypingStopped,
    ContactOnline,
    ContactOffline,
    FileOffer,
    FileReceived,
    ServerAlert,
    ConnectionLost,
    ConnectionBack,
    MessageSent,  // the user's own message
};
inline constexpr std::size_t kAnnounceKindCount = 12;

// The three switches of one event.
struct AnnounceSwitches {
    bool sound = false;
    bool notify = false;
    bool speak = false;
    bool operator==(const AnnounceSwitches&) const = default;
};

// One row of the table: how an event is stored, shown on the settings page,
// played and summed up in a burst.
struct AnnounceKindInfo {
    AnnounceKind kind;
    const char* key;    // in the `announcements` map
    const char* label;  // the row on the "Announcements" page
    const char* sound;  // the sound file played when its sound is on
    // Events sharing a burst group are counted together (both message kinds).
    int burst_group;
};
const std::vector<AnnounceKindInfo>& announce_kinds();  // in the order of AnnounceKind
const AnnounceKindInfo& announce_kind_info(AnnounceKind kind);

// What the program did before the choices existed, for these settings.
AnnounceSwitches default_announce_switches(const UserSettings& settings, AnnounceKind kind);
// The stored choice over the default.
AnnounceSwitches announce_switches(const UserSettings& settings, AnnounceKind kind);

// Stores `chosen` (one per kind, in table order): only the switches that
// differ from their defaults go into the map, so a file whose user never
// changed anything gets no `announcements` key. Unknown entries of a stored
// map are kept for a newer version of the program.
void store_announce_switches(UserSettings& settings, const std::vector<AnnounceSwitches>& chosen);

// One event as a window reports it. `who` and `text` are wire data.
struct AnnouncedEvent {
    AnnounceKind kind = AnnounceKind::MessageUnfocused;
    std::string who;   // the sender, contact or peer; may be empty
    std::string text;  // the message or alert text; may be empty
    // False when the event must never be read aloud whatever the switch
    // (the user's own or System lines, a message whose bot audio played).
    bool can_speak = true;
};

// The short text read aloud for an event.
std::string spoken_text(const AnnouncedEvent& event);

// The notification of an event that brings none of its own (typing
// notices, the user's own message sent, a file offer), shown when the user
// switched that event's notification on. For every other kind the title is
// empty: those bring their own, or deliberately none (files received into an
// open chat window, whose line tells).
struct EventNotification {
    std::string title;
    std::string text;
};
EventNotification event_notification(const AnnouncedEvent& event);

// The burst summary of `count` events of a kind from `people` senders
// ("5 new messages from 3 people").
std::string burst_summary(AnnounceKind kind, std::size_t count, std::size_t people);

// What to do for one event.
struct Announcement {
    std::optional<std::string> sound;  // the sound file to play
    bool notify = false;               // show the caller's notification
    std::optional<std::string> speak;  // the text to read aloud
};

// Decides for each event what happens, and holds back speech in a burst:
// past kBurstLimit events of one burst group within kBurstWindow, the further
// ones are not spoken one by one; summary() then gives one text for them.
// GUI thread only.
class Announcer {
public:
    static constexpr std::size_t kBurstLimit = 3;
    static constexpr std::chrono::milliseconds kBurstWindow{1000};
    using Clock = std::chrono::steady_clock;

    Announcement decide(const UserSettings& settings, const AnnouncedEvent& event, Clock::time_point now);
    Announcement decide(const UserSettings& settings, const AnnouncedEvent& event) {
        return decide(settings, event, Clock::now());
    }

    // Whether speech is held back and a summary will be due.
    bool summary_pending() const;
    // The summaries due at `now` (a kBurstWindow after the first held event
    // of their group), in group order; the held events are then forgotten.
    std::vector<std::string> take_summaries(Clock::time_point now);
    std::vector<std::string> take_summaries() { return take_summaries(Clock::now()); }

private:
    struct Held {
        AnnounceKind kind{};
        Clock::time_point first{};
        std::size_t count = 0;
        std::set<std::string> people;
    };
    struct Group {
        std::vector<Clock::time_point> recent;  // spoken or held within the window
        std::optional<Held> held;
    };
    std::map<int, Group> groups_;
};

}  // namespace pellix
