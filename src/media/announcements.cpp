/*
 * Decides for each event whether to play a sound, notify or speak, and words the texts. Switches
 * come in layers: a fixed table names the kinds, defaults are computed from the settings, and
 * stored choices override them one by one. store_announce_switches is the reverse and saves only
 * the differences. Announcer::decide applies the merged switches and counts recent speech per
 * burst group; once a group is held back, its caller has to collect the text with take_summaries
 * before that group speaks again.
 */
#include "media/announcements.h"

#include "ui/shown_text.h"

#include <algorithm>

namespace pellix {

namespace {

// The values are keys of the ordered map in Announcer, so this order is also the order in which
// summaries due together come out.
enum BurstGroup { kMessages, kTyping, kPresence, kFiles, kAlerts, kConnection, kSent };

// Rows must stand in the order of AnnounceKind, because announce_kind_info uses the enum value as
// an index; a misplaced row would give a kind the wrong key and sound. The keys are saved in user
// settings, so renaming one turns existing choices into unknown entries. An empty sound means
// there is nothing to play even with the switch on.
const std::vector<AnnounceKindInfo> kKinds = {
    {AnnounceKind::MessageFocused, "message_focused", "Incoming message, chat window focused", "receive.wav",
     kMessages},
    {AnnounceKind::MessageUnfocused, "message_unfocused", "Incoming message, chat window not focused", "receive.wav",
     kMessages},
    {AnnounceKind::TypingStarted, "typing_started", "Contact started typing", "", kTyping},
    {AnnounceKind::TypingStopped, "typing_stopped", "Contact stopped typing", "", kTyping},
    {AnnounceKind::ContactOnline, "contact_online", "Contact came online", "contact_online.wav", kPresence},
    {AnnounceKind::ContactOffline, "contact_offline", "Contact went offline", "contact_offline.wav", kPresence},
    {AnnounceKind::FileOffer, "file_offer", "File offered", "file_receive.wav", kFiles},
    {AnnounceKind::FileReceived, "file_received", "File received", "file_receive.wav", kFiles},
    {AnnounceKind::ServerAlert, "server_alert", "Server alert", "receive.wav", kAlerts},
    {AnnounceKind::ConnectionLost, "connection_lost", "Connection lost", "logout.wav", kConnection},
    {AnnounceKind::ConnectionBack, "connection_back", "Connection back", "login.wav", kConnection},
    {AnnounceKind::MessageSent, "message_sent", "Own message sent", "send.wav", kSent},
};

// These are the JSON keys, and their order must match the indexes in switch_at.
const char* const kSwitchNames[] = {"sound", "notify", "speak"};

// Returns a reference so the same helper both reads and assigns. Any index besides 0 and 1 means
// speak; the loops stay within 0 to 2.
bool& switch_at(AnnounceSwitches& s, int i) { return i == 0 ? s.sound : i == 1 ? s.notify : s.speak; }

}  // namespace

const std::vector<AnnounceKindInfo>& announce_kinds() { return kKinds; }

// at() throws std::out_of_range for a value beyond the table.
const AnnounceKindInfo& announce_kind_info(AnnounceKind kind) { return kKinds.at(static_cast<std::size_t>(kind)); }

// Defaults that follow an older flag move with it: changing the flag later also changes every such
// switch that has no stored choice.
AnnounceSwitches default_announce_switches(const UserSettings& settings, AnnounceKind kind) {
    const bool read_aloud = settings.flag("read_messages_aloud", false);
    switch (kind) {
        case AnnounceKind::MessageFocused: return {false, false, read_aloud};
        case AnnounceKind::MessageUnfocused: {
            bool alert = settings.flag("incoming_alert_on_message", false);
            return {alert, alert, read_aloud};
        }
        case AnnounceKind::TypingStarted:
        case AnnounceKind::TypingStopped: return {false, false, settings.flag("announce_typing", true)};
        case AnnounceKind::ContactOnline:
        case AnnounceKind::ContactOffline: return {true, true, false};
        case AnnounceKind::FileOffer: return {true, false, false};
        case AnnounceKind::FileReceived: return {true, true, false};
        case AnnounceKind::ServerAlert: return {true, true, false};
        case AnnounceKind::ConnectionLost:
        case AnnounceKind::ConnectionBack: return {false, true, false};
        case AnnounceKind::MessageSent: return {true, false, false};
    }
    return {};
}

// For file_offer the default is sound only. A stored {"notify": true, "speak": 1} turns notify on,
// keeps sound from the default and leaves speak off, since 1 is not a boolean.
AnnounceSwitches announce_switches(const UserSettings& settings, AnnounceKind kind) {
    AnnounceSwitches s = default_announce_switches(settings, kind);
    if (!settings.has(kAnnouncementsKey)) return s;
    const Json& map = settings.data()[kAnnouncementsKey];
    if (!map.is_object()) return s;
    auto entry = map.find(announce_kind_info(kind).key);
    if (entry == map.end() || !entry->is_object()) return s;
    for (int i = 0; i < 3; ++i) {
        auto value = entry->find(kSwitchNames[i]);
        if (value != entry->end() && value->is_boolean()) switch_at(s, i) = value->get<bool>();
    }
    return s;
}

// The map is built anew, so a choice set back to its default disappears from the file. Kinds past
// the end of `chosen` lose their stored entry too, since only unknown keys are copied over.
void store_announce_switches(UserSettings& settings, const std::vector<AnnounceSwitches>& chosen) {
    Json map = Json::object();
    if (settings.has(kAnnouncementsKey) && settings.data()[kAnnouncementsKey].is_object()) {
        // Entries this version does not know stay for the version that wrote them.
        for (const auto& item : settings.data()[kAnnouncementsKey].items()) {
            const std::string& key = item.key();
            bool known = std::any_of(kKinds.begin(), kKinds.end(), [&](const auto& k) { return key == k.key; });
            if (!known) map[key] = item.value();
        }
    }
    for (std::size_t i = 0; i < kKinds.size() && i < chosen.size(); ++i) {
        AnnounceSwitches wanted = chosen[i];
        // Defaults are taken from the settings as they are now, so flags such as announce_typing
        // must have their new values before this call; otherwise the differences are measured
        // against the old ones.
        AnnounceSwitches fallback = default_announce_switches(settings, kKinds[i].kind);
        Json entry = Json::object();
        for (int s = 0; s < 3; ++s) {
            // With file_offer chosen as sound and notify, only {"notify": true} is stored, because
            // sound is already on by default.
            if (switch_at(wanted, s) != switch_at(fallback, s)) entry[kSwitchNames[s]] = switch_at(wanted, s);
        }
        if (!entry.empty()) map[kKinds[i].key] = std::move(entry);
    }
    if (map.empty())
        settings.erase(kAnnouncementsKey);
    else
        settings.set(kAnnouncementsKey, std::move(map));
}

std::string spoken_text(const AnnouncedEvent& e) {
    switch (e.kind) {
        case AnnounceKind::MessageFocused:
        case AnnounceKind::MessageUnfocused: return e.who + " says " + e.text;
        case AnnounceKind::TypingStarted: return e.who + " started typing";
        case AnnounceKind::TypingStopped: return e.who + " stopped typing";
        case AnnounceKind::ContactOnline: return e.who + " is online";
        case AnnounceKind::ContactOffline: return e.who + " is offline";
        case AnnounceKind::FileOffer: return e.who + " offers a file";
        case AnnounceKind::FileReceived: return e.who + " sent you files";
        case AnnounceKind::ServerAlert: return "Server alert: " + e.text;
        case AnnounceKind::ConnectionLost: return "Connection lost";
        case AnnounceKind::ConnectionBack: return "Connected again";
        case AnnounceKind::MessageSent: return "Sent";
    }
    return {};
}

EventNotification event_notification(const AnnouncedEvent& e) {
    const std::string who = shown_inline(e.who);
    switch (e.kind) {
        case AnnounceKind::TypingStarted: return {"Typing", who + " is typing..."};
        case AnnounceKind::TypingStopped: return {"Typing", who + " stopped typing."};
        case AnnounceKind::FileOffer: return {"File offer", who + " wants to send you files."};
        case AnnounceKind::MessageSent: return {"Message sent", "Your message to " + who + " was sent."};
        default: return {};
    }
}

// Kinds of one burst group share their wording, so it does not matter which of them a mixed burst
// is summed up under. One message from one sender gives "1 new message from 1 person".
std::string burst_summary(AnnounceKind kind, std::size_t count, std::size_t people) {
    const std::string n = std::to_string(count);
    const std::string from = " from " + std::to_string(people) + (people == 1 ? " person" : " people");
    switch (kind) {
        case AnnounceKind::MessageFocused:
        case AnnounceKind::MessageUnfocused: return n + (count == 1 ? " new message" : " new messages") + from;
        case AnnounceKind::TypingStarted:
        case AnnounceKind::TypingStopped: return n + " typing notices" + from;
        case AnnounceKind::ContactOnline:
        case AnnounceKind::ContactOffline: return n + " contacts changed status";
        case AnnounceKind::FileOffer:
        case AnnounceKind::FileReceived: return n + " file events" + from;
        case AnnounceKind::ServerAlert: return n + " server alerts";
        case AnnounceKind::ConnectionLost:
        case AnnounceKind::ConnectionBack: return n + " connection changes";
        case AnnounceKind::MessageSent: return n + " messages sent";
    }
    return {};
}

Announcement Announcer::decide(const UserSettings& settings, const AnnouncedEvent& event, Clock::time_point now) {
    const AnnounceKindInfo& info = announce_kind_info(event.kind);
    AnnounceSwitches on = announce_switches(settings, event.kind);
    Announcement out;
    if (on.sound && *info.sound) out.sound = info.sound;
    out.notify = on.notify;
    // Sound and notification are already settled here, so a burst holds back speech alone. Events
    // that would not be spoken leave before being counted and use up none of the limit.
    if (!on.speak || !event.can_speak) return out;

    Group& group = groups_[info.burst_group];
    // An entry exactly kBurstWindow old is dropped.
    std::erase_if(group.recent, [&](Clock::time_point t) { return now - t >= kBurstWindow; });
    group.recent.push_back(now);
    // Only whether more than kBurstLimit fell in the window matters: the
    // oldest beyond that are forgotten, so a flood costs the same per event.
    if (group.recent.size() > kBurstLimit + 1) group.recent.erase(group.recent.begin());
    // Messages at 0, 100 and 200 ms are spoken; one at 300 ms is the fourth in the window and is
    // held. At 1250 ms only two are left in the window, but the group is still held, so that one
    // joins the summary instead of being spoken ahead of it.
    if (group.recent.size() <= kBurstLimit && !group.held) {
        out.speak = spoken_text(event);
        return out;
    }
    // The time of the first held event stays fixed, so a steady flood cannot keep postponing the
    // summary.
    if (!group.held) group.held = Held{event.kind, now, 0, {}};
    ++group.held->count;
    group.held->kind = event.kind;
    // A set counts a repeated sender once; events without a name add to the count but not to the
    // people.
    if (!event.who.empty()) group.held->people.insert(event.who);
    return out;
}

// True from the first held event until its summary is taken, even before it is due, so a caller
// can tell whether to keep checking.
bool Announcer::summary_pending() const {
    return std::any_of(groups_.begin(), groups_.end(), [](const auto& g) { return g.second.held.has_value(); });
}

std::vector<std::string> Announcer::take_summaries(Clock::time_point now) {
    std::vector<std::string> out;
    for (auto& [id, group] : groups_) {
        // Measured from the first held event: held at 300 ms, nothing comes at 1299 ms and the
        // summary at 1300 ms.
        if (!group.held || now - group.held->first < kBurstWindow) continue;
        out.push_back(burst_summary(group.held->kind, group.held->count, group.held->people.size()));
        // Lets the group speak again. The recent times stay, so if the flood goes on, the next
        // event can be held at once.
        group.held.reset();
    }
    return out;
}

}  // namespace pellix
