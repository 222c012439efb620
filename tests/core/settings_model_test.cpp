/*
 * Checks the path from stored settings to the settings form and back. settings_form_from turns a
 * UserSettings record into a form, a test changes form fields, and apply_settings_form writes them
 * to the record and to client.conf, then reports the box to show and an optional restart line. The
 * smaller functions that turn stored or typed text into choices, seconds or a pack name are
 * checked with tables. Tests that compare client.conf load form.admin from the file before
 * applying, because the helper starts the form with default admin values.
 */
#include "ui/prefs/settings_model.h"

#include "build_config.h"
#include "support/http_test_server.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace pellix {
namespace {

using test::read_file;

namespace fs = std::filesystem;

SettingsForm form_of(const UserSettings& settings) { return settings_form_from(settings, ClientConfAdminValues{}); }

TEST(SettingsModel, ChoicesMapTheirStoredValuesBothWays) {
    struct Case {
        const char* stored;
        int shown;
        const char* written;  // what Apply stores for that choice
    };
    // Empty and unknown text fall back differently: "" shows choice 0 and is written as "send",
    // while "shout" shows choice 2 and is written as "none". Showing and writing are therefore not
    // exact inverses, and Apply replaces an unknown value.
    for (const Case& c : {Case{"send", 0, "send"}, Case{"", 0, "send"}, Case{"place_call", 1, "place_call"},
                          Case{"none", 2, "none"}, Case{"shout", 2, "none"}}) {
        EXPECT_EQ(enter_key_choice(c.stored), c.shown) << c.stored;
        EXPECT_EQ(enter_key_value(c.shown), c.written) << c.stored;
    }
    EXPECT_EQ(enter_key_value(-1), "send");  // no selection
    for (const Case& c : {Case{"none", 0, "none"}, Case{"", 0, "none"}, Case{"minimize", 1, "minimize"},
                          Case{"quit", 2, "quit"}, Case{"hide", 2, "quit"}}) {
        EXPECT_EQ(escape_choice(c.stored), c.shown) << c.stored;
        EXPECT_EQ(escape_value(c.shown), c.written) << c.stored;
    }
    EXPECT_EQ(escape_value(-1), "quit");

    // Through the form: a missing key shows its default, and Apply without a
    // change stores what the choice shows.
    test::TempDir dir;
    // "hide" is not a known action, so it shows as choice 2 and Apply rewrites it as "quit";
    // "place_call" is known and comes back unchanged.
    UserSettings settings(Json{{"escape_main_action", "hide"}, {"enter_key_action", "place_call"}});
    SettingsForm form = form_of(settings);
    EXPECT_EQ(form.escape_choice, 2);
    EXPECT_EQ(form.enter_choice, 1);
    form.admin = read_client_conf_admin_values(dir.path() / "client.conf");
    apply_settings_form(settings, form, dir.path() / "client.conf");
    EXPECT_EQ(settings.text("escape_main_action"), "quit");
    EXPECT_EQ(settings.text("enter_key_action"), "place_call");
}

TEST(SettingsModel, FormShowsStoredValuesAndDefaults) {
    SettingsForm empty = form_of(UserSettings());
    // The position in chat_flags is the position in kChatBehaviorFlags, so reordering that table
    // changes what this list means.
    EXPECT_EQ(empty.chat_flags, (std::vector<bool>{true, false, false, true, true, true, false, false}));
    EXPECT_TRUE(empty.double_escape);
    EXPECT_TRUE(empty.cross_server_messages);
    EXPECT_EQ(empty.edit_window, "300");
    EXPECT_EQ(empty.undo_window, "15");
    EXPECT_EQ(empty.sound_volume, 80);
    EXPECT_FALSE(empty.restart);
    EXPECT_EQ(empty.restart_delay, "10");

    // The two chat flags and the double Escape switch are stored as the opposite of their
    // defaults, so a form that ignored the record would fail here. Volumes are held between 0 and
    // 100: 140 becomes 100, -3 becomes 0 and 35 passes through.
    SettingsForm stored = form_of(UserSettings(Json{{"read_messages_aloud", true},
                                                    {"show_main_action_buttons", false},
                                                    {"double_escape_to_close_chat", false},
                                                    {"sound_volume", 140},
                                                    {"call_input_volume", -3},
                                                    {"call_output_volume", 35},
                                                    {"message_edit_window_seconds", 42}}));
    EXPECT_TRUE(stored.chat_flags[1]);
    EXPECT_FALSE(stored.chat_flags[3]);
    EXPECT_FALSE(stored.double_escape);
    EXPECT_EQ(stored.sound_volume, 100);
    EXPECT_EQ(stored.call_input_volume, 0);
    EXPECT_EQ(stored.call_output_volume, 35);
    EXPECT_EQ(stored.edit_window, "42");
}

TEST(SettingsModel, MessagePolicyAndRestartDelayTables) {
    struct Policy {
        const char* edit;
        const char* undo;
        MessagePolicy want;
    };
    // A whole number below zero becomes 0, so "-5" and "-1" both give 0, while text that is not a
    // whole number gives the default: "12.5" gives 300, not 12. Surrounding spaces and a plus sign
    // are accepted, and 999999 passes without being capped.
    for (const Policy& c : {Policy{"-5", "", {0, 15}}, Policy{"12.5", "abc", {300, 15}}, Policy{"", "  ", {300, 15}},
                            Policy{" 42 ", "+7", {42, 7}}, Policy{"999999", "-1", {999999, 0}}}) {
        EXPECT_EQ(message_policy(c.edit, c.undo), c.want) << c.edit << " / " << c.undo;
    }

    struct Delay {
        bool ticked;
        const char* text;
        RestartRequest want;
    };
    // A ticked box gives at least one second, so "0" and "-3" become 1, and empty or non-numeric
    // text becomes 10. Without the tick the text is ignored and the delay is 0.
    for (const Delay& c : {Delay{true, "0", {true, 1}}, Delay{true, "-3", {true, 1}}, Delay{true, "", {true, 10}},
                           Delay{true, "soon", {true, 10}}, Delay{true, " 3600 ", {true, 3600}},
                           Delay{false, "3600", {false, 0}}, Delay{false, "soon", {false, 0}}}) {
        EXPECT_EQ(restart_requested(c.ticked, c.text), c.want) << c.ticked << " " << c.text;
    }
}

TEST(SettingsModel, PackSelectionAndTheDefaultPackBox) {
    const std::vector<std::string> offered = {"default", "none", "retro"};
    struct Case {
        Json settings;
        const char* shown;
    };
    // A missing key and an empty value differ: no key shows "default", but a stored "" shows
    // "none". A name that is not offered also shows "default", and the match is case-sensitive, so
    // "Retro" does not find "retro".
    for (const Case& c : {Case{Json::object(), "default"}, Case{{{"soundpack", ""}}, "none"},
                          Case{{{"soundpack", "retro"}}, "retro"}, Case{{{"soundpack", "vanished"}}, "default"},
                          Case{{{"soundpack", "Retro"}}, "default"}}) {
        EXPECT_EQ(initial_sound_pack(UserSettings(c.settings), offered), c.shown) << c.settings.dump();
    }
    // Unlike the lookup above, this check ignores case and surrounding spaces, so " None " is
    // refused just like "none".
    for (const char* name : {"none", "default", " None ", "DEFAULT"}) EXPECT_FALSE(can_set_default_pack(name)) << name;
    EXPECT_TRUE(can_set_default_pack("retro"));

    // The tick counts only for a pack other than "none" and "default".
    test::TempDir dir;
    const fs::path conf = dir.path() / "client.conf";
    for (const auto& [pack, ticked, want] : {std::tuple{"retro", true, "retro"}, std::tuple{"retro", false, "old"},
                                             std::tuple{"none", true, "old"}, std::tuple{"default", true, "old"}}) {
        UserSettings settings(Json{{"default_soundpack", "old"}});
        SettingsForm form = form_of(settings);
        form.admin = read_client_conf_admin_values(conf);
        form.soundpack = pack;
        form.set_default_pack = ticked;
        apply_settings_form(settings, form, conf);
        EXPECT_EQ(settings.text("soundpack"), pack);
        EXPECT_EQ(settings.text("default_soundpack"), want) << pack << " " << ticked;
    }
}

// Apply writes every control's key, writes client.conf keeping its other
// sections, and asks for the restart.
TEST(SettingsModel, ApplyWritesSettingsConfAndRestart) {
    test::TempDir dir;
    // The named section comes first and has its own host, so reading "a" below shows that the
    // values come from the plain [server] section and not from the first host in the file.
    const fs::path conf = dir.write("client.conf", "[server: Backup]\nhost = b.example\nport = 7\n\n[server]\nhost = a\n");
    UserSettings settings(Json{{"theme_from_newer_client", "keep me"}});
    SettingsForm form = form_of(settings);
    form.admin = read_client_conf_admin_values(conf);
    EXPECT_EQ(form.admin.host, "a");
    form.admin.port = " 4100 ";
    form.admin.feed_url = " https://feed.example/u.json ";
    // Each flag is the opposite of its default, so a flag left at its default would fail the loop
    // below.
    form.chat_flags = {false, true, true, false, false, false, true, true};
    form.double_escape = false;
    form.cross_server_messages = false;
    form.sound_volume = 55;
    form.call_input_volume = 10;
    form.call_output_volume = 90;
    form.edit_window = "-5";
    form.undo_window = "";
    form.restart = true;
    form.restart_delay = "-3";

    SettingsApplied applied = apply_settings_form(settings, form, conf);
    EXPECT_EQ(applied.admin_error, std::nullopt);
    EXPECT_FALSE(applied.warning);
    EXPECT_EQ(applied.box_title, "Settings Saved");
    EXPECT_EQ(applied.box_text, "Settings have been applied.");
    ASSERT_TRUE(applied.restart_line);
    EXPECT_EQ(dump_json(*applied.restart_line), R"({"action": "schedule_restart", "seconds": 1})");

    const Json& d = settings.data();
    for (std::size_t i = 0; i < kChatBehaviorFlags.size(); ++i) {
        EXPECT_EQ(d[kChatBehaviorFlags[i].key], form.chat_flags[i]) << kChatBehaviorFlags[i].key;
    }
    EXPECT_EQ(d["double_escape_to_close_chat"], false);
    EXPECT_EQ(d["allow_cross_server_directory_message"], false);
    EXPECT_EQ(d["sound_volume"], 55);
    EXPECT_EQ(d["call_input_volume"], 10);
    EXPECT_EQ(d["call_output_volume"], 90);
    EXPECT_EQ(d["message_edit_window_seconds"], 0);
    EXPECT_EQ(d["message_undo_window_seconds"], 15);
    // Apply changes keys in the existing record and does not rebuild it, so a key the form knows
    // nothing about survives.
    EXPECT_EQ(d["theme_from_newer_client"], "keep me");
    // The Backup section keeps its text and its place, the port and the feed address lose their
    // outer spaces, and the missing keys and the [updates] section are added. The comparison is
    // exact, so key order and the blank line after each section count too.
    EXPECT_EQ(read_file(conf),
              "[server: Backup]\nhost = b.example\nport = 7\n\n"
              "[server]\nhost = a\nport = 4100\ncafile = \n\n"
              "[updates]\nfeed_url = https://feed.example/u.json\npreferred_repo = Kestrune/PellixMessenger\n"
              "fallback_repos = Dalmorin/PellixMessenger\n\n");

    form.restart = false;
    EXPECT_FALSE(apply_settings_form(settings, form, conf).restart_line);
}

// A client.conf that cannot be written is left whole; the settings record
// still takes every value and the restart is still asked for.
TEST(SettingsModel, ConfFailuresOnlyChangeTheBox) {
    test::TempDir dir;
    const fs::path conf = dir.write("client.conf", "# notes\n[server]\nhost = a\nport = 5\n");
    const std::string before = read_file(conf);
    // The folder the file would go in is a file: refused even for root.
    const fs::path blocked = dir.write("not-a-folder", "x") / "client.conf";

    struct Case {
        const char* what;
        fs::path path;
        const char* port;
        std::string error_start;
    };
    // The first case is refused because of the port text although the path can be written; the
    // second has a valid port, so only the write can fail. Its expected message is left empty
    // because the test then asks just for some error text.
    for (const Case& c : {Case{"invalid port", conf, "abc", "Server port must be a valid number."},
                          Case{"unwritable", blocked, "6000", ""}}) {
        SCOPED_TRACE(c.what);
        UserSettings settings;
        SettingsForm form = form_of(settings);
        form.admin = read_client_conf_admin_values(c.path);
        form.admin.port = c.port;
        form.sound_volume = 33;
        form.restart = true;
        SettingsApplied applied = apply_settings_form(settings, form, c.path);
        ASSERT_TRUE(applied.admin_error);
        EXPECT_FALSE(applied.admin_error->empty());
        if (!c.error_start.empty()) {
            EXPECT_EQ(*applied.admin_error, c.error_start);
        }
        EXPECT_TRUE(applied.warning);
        EXPECT_EQ(applied.box_title, "Settings Saved With Warning");
        EXPECT_EQ(applied.box_text, "Settings saved, but admin config could not be written:\n" + *applied.admin_error);
        EXPECT_EQ(settings.integer("sound_volume", 0), 33);
        EXPECT_TRUE(applied.restart_line);
    }
    // Byte equality includes the "# notes" line, so a refused port must leave even the comment in
    // place.
    EXPECT_EQ(read_file(conf), before);
    // exists returns false, and does not throw, when a parent of the path is a regular file.
    EXPECT_FALSE(fs::exists(blocked));
}

}  // namespace
}  // namespace pellix

namespace pellix {
namespace {

// The Announcements page: a file from before it loads and saves without the
// new key; a switch the user changed is stored alone, and the switches left
// as shown keep following the General flags changed in the same Apply.
TEST(SettingsModel, AnnouncementsStoreOnlyWhatThePageChanged) {
    test::TempDir dir;
    const fs::path conf = dir.path() / "client.conf";
    UserSettings settings(Json{{"username", "bob"}, {"read_messages_aloud", false}});
    // Applying an untouched form must not store the switches it shows; if it did, they would stop
    // following the General flags.
    apply_settings_form(settings, form_of(settings), conf);
    EXPECT_FALSE(settings.has(kAnnouncementsKey));

    SettingsForm form = form_of(settings);
    ASSERT_EQ(form.announcements.size(), announce_kinds().size());
    form.chat_flags[1] = true;  // "Read incoming chat messages aloud"
    form.announcements[static_cast<std::size_t>(AnnounceKind::ContactOnline)].speak = true;
    form.announcements[static_cast<std::size_t>(AnnounceKind::MessageSent)].sound = false;
    apply_settings_form(settings, form, conf);
    EXPECT_EQ(dump_json(settings.data()[kAnnouncementsKey]),
              R"({"contact_online": {"speak": true}, "message_sent": {"sound": false}})");
    // The form was built while read_messages_aloud was false, so it still holds this switch as
    // off. Apply must compare it with what was shown, not with the new flag, or the old value
    // would be stored as a user's change and speech would stay off.
    EXPECT_TRUE(announce_switches(settings, AnnounceKind::MessageUnfocused).speak);

    // Shown again and applied untouched: nothing moves.
    UserSettings before = settings;
    apply_settings_form(settings, form_of(settings), conf);
    EXPECT_EQ(settings, before);
}

}  // namespace
}  // namespace pellix
