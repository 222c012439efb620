#include "ui/main/contact_list_model.h"
#include "ui/main/text_fold.h"
#include "ui/shown_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace pellix {
namespace {

using Names = std::vector<std::string>;
using Kind = ContactAction::Kind;

Json contact(const std::string& user, bool online, int blocked = 0) {
    return Json{{"user", user}, {"online", online}, {"blocked", blocked}};
}
Json contact(const std::string& user, bool online, const std::string& status, bool admin = false) {
    Json c = contact(user, online);
    c["status_text"] = status;
    if (admin) c["is_admin"] = true;
    return c;
}

Names listed_users(const ContactListModel& m) {
    Names out;
    for (const auto& name : m.view().display_map) out.push_back(name.value_or("<placeholder>"));
    return out;
}

int row_of(const ContactListModel& m, const std::string& user) {
    const auto& map = m.view().display_map;
    for (size_t i = 0; i < map.size(); ++i) {
        if (map[i] == user) return static_cast<int>(i);
    }
    return -1;
}

TEST(TextFold, LowerCasesBeyondAscii) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Bob", "bob"},
        {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x98", "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB8"},  // ÀÉÎØ
        {"\xC3\x97", "\xC3\x97"},                                                      // × has no case
        {"\xC5\x81\xC3\x93\xC4\x8E\xC5\xB9", "\xC5\x82\xC3\xB3\xC4\x8F\xC5\xBA"},  // ŁÓĎŹ
        {"\xCE\x91\xCE\xA3\xCE\x86", "\xCE\xB1\xCF\x83\xCE\xAC"},                    // ΑΣΆ
        {"\xD0\x9F\xD0\x81\xD0\xAF", "\xD0\xBF\xD1\x91\xD1\x8F"},                    // ПЁЯ
        {"\xC4\xB0", "i\xCC\x87"},                                                     // İ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                              // full-width A
        {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},  // damaged bytes stay
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(ContactRowStatus, FromReceivedRecord) {
    struct Case {
        Json record;
        std::string status;
    } cases[] = {
        {contact("a", true), "online"},
        {contact("a", true, ""), ""},  // a present but empty text stays empty
        {contact("a", true, "busy"), "busy"},
        {contact("a", false, "busy"), "offline"},
        {contact("a", true, 1), "offline"},  // blocked but reported online
        {contact("a", false, "x", true), "offline (Admin)"},
        {contact("a", true, "away", true), "away (Admin)"},
    };
    for (const auto& c : cases) {
        auto record = read_contact_record(c.record);
        ASSERT_TRUE(record);
        EXPECT_EQ(contact_row_status(*record), c.status) << c.record.dump();
    }
}

// Received order matters: bob before Bob, émile before Éva.
Json sample_contacts() {
    return Json::array({
        contact("bob", true, "online"),
        contact("Carl", true, "job hunting"),
        contact("Bob", true),
        contact("Zed", false, "", true),
        contact("\xC3\xA9mile", true, "offline status, back soon"),  // émile
        contact("\xC3\x89va", true, "busy"),                          // Éva
        contact("ann", true, ""),
        contact("Bobby", false),
    });
}
const std::string kEmile = "\xC3\xA9mile";
const std::string kEva = "\xC3\x89va";

TEST(ContactListModel, SortModesAndSearch) {
    struct Case {
        std::string mode, query;
        Names users;
    } cases[] = {
        {"name_asc", "", {"ann", "bob", "Bob", "Bobby", "Carl", "Zed", kEmile, kEva}},
        {"name_desc", "", {kEva, kEmile, "Zed", "Carl", "Bobby", "bob", "Bob", "ann"}},
        {"status", "", {"ann", "bob", "Bob", "Carl", kEva, "Bobby", "Zed", kEmile}},
        {"unknown", "", {"ann", "bob", "Bob", "Bobby", "Carl", "Zed", kEmile, kEva}},
        // Trimmed and folded; names only (Carl's status holds "ob").
        {"name_asc", "  OB ", {"bob", "Bob", "Bobby"}},
        {"name_desc", "ob", {"Bobby", "bob", "Bob"}},
        {"name_asc", "\xC3\x89V", {kEva}},
        {"name_asc", "nobody", {"<placeholder>"}},
    };
    for (const auto& c : cases) {
        ContactListModel m;
        m.load_contacts(sample_contacts());
        m._set_sort_mode(c.mode);
        m.set_search_text(c.query);
        EXPECT_EQ(listed_users(m), c.users) << c.mode << " '" << c.query << "'";
        // The selection stays on ann, the first row after loading, while she is listed.
        bool ann_listed = std::find(c.users.begin(), c.users.end(), "ann") != c.users.end();
        std::optional<std::string> selected;
        if (c.users[0] != "<placeholder>") selected = ann_listed ? "ann" : c.users[0];
        EXPECT_EQ(m._selected_contact_name(), selected) << c.mode << " '" << c.query << "'";
    }
}

TEST(ContactListModel, RowTextsAndPlaceholder) {
    ContactListModel m;
    EXPECT_EQ(m.view().rows, Names{CONTACT_LIST_PLACEHOLDER});
    m.load_contacts(sample_contacts());
    m.set_search_text("z");
    EXPECT_EQ(m.view().rows, Names{"Zed  |  offline (Admin)"});
    m.set_search_text("ann");
    EXPECT_EQ(m.view().rows, Names{"ann  |  "});
    m.set_search_text("carl and more");
    EXPECT_EQ(m.view().rows, Names{"(No contacts)  |  Press Alt+A to add a contact"});
    EXPECT_EQ(m.view().display_map.size(), 1u);
    EXPECT_FALSE(m.view().display_map[0]);
    EXPECT_EQ(m.view().selection, -1);
}

TEST(ContactListModel, DuplicateUsersMergeIntoFirstPlace) {
    ContactListModel m;
    m.load_contacts(Json::array({contact("bob", true, "first"), contact("carl", true),
                                 contact("bob", false, 1), Json{{"user", "incomplete"}}}));
    ASSERT_EQ(m.contacts().size(), 2u);
    EXPECT_EQ(m.contacts()[0], (ContactRow{"bob", "offline", 1}));
    EXPECT_EQ(m.contacts()[1].user, "carl");
    EXPECT_EQ(m.contact_states(), (std::map<std::string, std::int64_t>{{"bob", 1}, {"carl", 0}}));
}

TEST(ContactListModel, UnreadSuffixSingularAndPlural) {
    ContactListModel m;
    m.load_contacts(Json::array({contact("bob", true)}));
    m._mark_unread("bob");
    EXPECT_EQ(m.view().rows[0], "bob  |  online  |  bob has 1 new message");
    m._mark_unread("bob");
    EXPECT_EQ(m.view().rows[0], "bob  |  online  |  bob has 2 new messages");
    // A new contact_list keeps the counts.
    m.load_contacts(Json::array({contact("bob", false)}));
    EXPECT_EQ(m.view().rows[0], "bob  |  offline  |  bob has 2 new messages");
    m._clear_unread("bob");
    EXPECT_EQ(m.view().rows[0], "bob  |  offline");
    EXPECT_EQ(m.unread_count("bob"), 0);
}

TEST(ContactListModel, PresenceUpdatesAndAlerts) {
    const PresenceAlert came{"contact_online.wav", "Contact online", "zed has come online."};
    const PresenceAlert went{"contact_offline.wav", "Contact offline", "zed has gone offline."};
    struct Case {
        Json record;  // the row before
        bool online;
        std::optional<std::string> text;
        std::string status;
        std::optional<PresenceAlert> alert;
    } cases[] = {
        {contact("zed", false, "", true), true, "", "online (Admin)", came},
        {contact("zed", false), true, std::nullopt, "online", came},
        {contact("zed", true, "busy"), true, "away", "away", std::nullopt},
        {contact("zed", true, "busy"), false, "still here", "offline", went},
        {contact("zed", false), false, std::nullopt, "offline", std::nullopt},
        // An online user whose status begins with "offline" counts as offline.
        {contact("zed", true, "offline status, lunch"), true, "busy", "busy", came},
        {contact("zed", true, "busy"), true, "offline status, gone", "offline status, gone", std::nullopt},
        // Blocking plays no part.
        {contact("zed", true, 1), true, "here", "here", came},
    };
    for (const auto& c : cases) {
        ContactListModel m;
        m.load_contacts(Json::array({c.record}));
        auto alert = m.update_contact_status("zed", c.online, c.text);
        EXPECT_EQ(m.contacts()[0].status, c.status) << c.record.dump();
        EXPECT_EQ(alert.has_value(), c.alert.has_value()) << c.record.dump();
        if (alert && c.alert) {
            EXPECT_EQ(alert->sound, c.alert->sound);
            EXPECT_EQ(alert->title, c.alert->title);
            EXPECT_EQ(alert->text, c.alert->text);
        }
    }

    // A user without a row counts as offline before: the alert still comes,
    // no row appears.
    ContactListModel m;
    auto alert = m.update_contact_status("ghost", true, std::nullopt);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, "ghost has come online.");
    EXPECT_TRUE(m.contacts().empty());
}

TEST(ContactListModel, AdminStatusChange) {
    ContactListModel m;
    m.load_contacts(Json::array({contact("zed", true, "busy (Admin) (Admin)")}));
    m.on_admin_status_change("zed", true);
    EXPECT_EQ(m.contacts()[0].status, "busy (Admin)");
    m.on_admin_status_change("zed", false);
    EXPECT_EQ(m.contacts()[0].status, "busy");
    // The mark survives a presence update.
    m.on_admin_status_change("zed", true);
    m.update_contact_status("zed", false, std::nullopt);
    EXPECT_EQ(m.contacts()[0].status, "offline (Admin)");
}

TEST(ContactListModel, EmptyListPromptOnlyOnce) {
    ContactListModel m;
    EXPECT_TRUE(m.load_contacts(Json::array()));
    EXPECT_FALSE(m.load_contacts(Json::array()));
    EXPECT_FALSE(m.load_contacts(Json::array({contact("bob", true)})));
    EXPECT_FALSE(m.load_contacts(Json::array()));

    ContactListModel late;
    EXPECT_FALSE(late.load_contacts(Json::array({contact("bob", true)})));
    EXPECT_TRUE(late.load_contacts(Json::array()));
}

// The selection follows its contact through rebuilds; a presence update just
// before Delete must not make Delete hit another contact.
TEST(ContactListModel, SelectionStaysOnItsContact) {
    ContactListModel m;
    m._set_sort_mode("status");
    m.load_contacts(Json::array({contact("amy", true), contact("bob", true), contact("cat", true)}));
    m.select(row_of(m, "cat"));
    m.take_change();

    m.update_contact_status("amy", false, std::nullopt);  // amy moves below cat
    EXPECT_EQ(listed_users(m), (Names{"bob", "cat", "amy"}));
    EXPECT_EQ(m._selected_contact_name(), "cat");
    auto change = m.take_change();
    EXPECT_FALSE(change.rows_changed);
    EXPECT_EQ(change.edits, (std::vector<ContactRowEdit>{{0, 2}}));
    EXPECT_TRUE(change.selection_changed);
    ASSERT_TRUE(m.delete_request());
    EXPECT_EQ(m.delete_request()->user, "cat");

    // Filtered out: the first row. Back in view: still the first row.
    m.set_search_text("b");
    EXPECT_EQ(m._selected_contact_name(), "bob");
    m.set_search_text("");
    EXPECT_EQ(m._selected_contact_name(), "bob");

    // Deleting the selected contact selects the first row.
    m.select(row_of(m, "cat"));
    m.apply_delete("cat");
    EXPECT_EQ(m.view().selection, 0);
    EXPECT_EQ(listed_users(m), (Names{"bob", "amy"}));

    // With the placeholder shown a new list selects its first row.
    m.set_search_text("q");
    m.set_search_text("");
    EXPECT_EQ(m.view().selection, 0);
}

TEST(ContactListModel, ReportsWhenNothingVisibleChanged) {
    ContactListModel m;
    m.load_contacts(Json::array({contact("amy", true), contact("bob", true, "busy")}));
    m.take_change();

    m.update_contact_status("bob", true, "busy");  // same text again
    EXPECT_FALSE(m.take_change().any());
    m.set_search_text(" ");  // trims to the same query
    m.set_search_text("");
    EXPECT_FALSE(m.take_change().any());
    m.set_search_text("a");  // only amy
    EXPECT_TRUE(m.take_change().rows_changed);
    m.set_search_text("am");  // the same row
    EXPECT_FALSE(m.take_change().any());

    m.set_search_text("");
    m.take_change();
    m.select(1);
    m.update_contact_status("bob", true, "away");  // text changes in place, selection stays
    auto change = m.take_change();
    EXPECT_FALSE(change.rows_changed);
    EXPECT_EQ(change.changed_rows, std::vector<std::size_t>{1});
    EXPECT_FALSE(change.selection_changed);
    EXPECT_EQ(m.view().rows[1], "bob  |  away");
}

// A presence change or an unread count redraws only its row, unless the
// status order moves the row; a row hidden by the search changes nothing
// shown; the view stays what a full rebuild would give.
TEST(ContactListModel, OneContactsChangeRedrawsOnlyItsRow) {
    ContactListModel m;
    m.load_contacts(Json::array({contact("amy", true), contact("bob", true), contact("cy", false)}));
    m.take_change();
    auto rebuilt = [&] {
        ContactListView now = m.view();
        m._apply_search_filter();
        return now.rows == m.view().rows && now.display_map == m.view().display_map;
    };

    m._mark_unread("cy");
    auto change = m.take_change();
    EXPECT_FALSE(change.rows_changed);
    EXPECT_EQ(change.changed_rows, std::vector<std::size_t>{2});
    EXPECT_EQ(m.view().rows[2], "cy  |  offline  |  cy has 1 new message");
    EXPECT_TRUE(rebuilt());
    m.take_change();

    m.update_contact_status("amy", false, std::nullopt);
    m.on_admin_status_change("bob", true);
    change = m.take_change();
    EXPECT_FALSE(change.rows_changed);
    EXPECT_EQ(change.changed_rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(rebuilt());
    m.take_change();

    // In the status order going offline moves the row: it alone is taken
    // out and put in again.
    m._set_sort_mode("status");
    EXPECT_EQ(listed_users(m), (Names{"bob", "amy", "cy"}));
    m.take_change();
    m.update_contact_status("bob", false, std::nullopt);
    change = m.take_change();
    EXPECT_FALSE(change.rows_changed);
    EXPECT_EQ(change.edits, (std::vector<ContactRowEdit>{{0, 1}}));
    EXPECT_EQ(change.changed_rows, std::vector<std::size_t>{1});
    EXPECT_EQ(listed_users(m), (Names{"amy", "bob", "cy"}));
    EXPECT_TRUE(rebuilt());
    // Another status text of an online contact stays in place.
    m.update_contact_status("amy", true, "lunch");
    m.take_change();
    m.update_contact_status("amy", true, "back");
    change = m.take_change();
    EXPECT_FALSE(change.rows_changed);
    EXPECT_EQ(change.changed_rows, std::vector<std::size_t>{0});

    // Added again while listed: only its row, unless the status order moves it.
    ContactRecord again{"amy", true, 0, "added", false, std::nullopt};
    m.on_add_contact_success(again);
    change = m.take_change();
    EXPECT_FALSE(change.rows_changed);
    EXPECT_EQ(change.changed_rows, std::vector<std::size_t>{0});
    EXPECT_EQ(m.view().rows[0], "amy  |  added");
    // Offline now, amy sorts first among the offline contacts: the place
    // she had.
    again.online = false;
    m.on_add_contact_success(again);
    change = m.take_change();
    EXPECT_FALSE(change.rows_changed);
    EXPECT_TRUE(change.edits.empty());
    EXPECT_EQ(change.changed_rows, std::vector<std::size_t>{0});
    EXPECT_EQ(listed_users(m), (Names{"amy", "bob", "cy"}));  // all offline now: by name
    EXPECT_TRUE(rebuilt());
    m.take_change();

    // Hidden by the search: nothing shown changes.
    m.set_search_text("cy");
    m.take_change();
    m._mark_unread("amy");
    EXPECT_FALSE(m.take_change().any());
    m.set_search_text("");
    EXPECT_EQ(m.view().rows[row_of(m, "amy")], "amy  |  offline  |  amy has 1 new message");
}

// The window replays the edits and changed rows on its list box; whatever
// the mix of flips, additions, unread counts and searches, and however many
// lines come before the window draws, the list box ends as the view, the view
// as a full rebuild would give it, and the selection on its contact.
TEST(ContactListModel, EditsReplayedOnTheListBoxGiveTheRebuiltView) {
    std::mt19937 rng(20261218);
    for (const char* mode : {"status", "name_asc", "name_desc"}) {
        SCOPED_TRACE(mode);
        ContactListModel m;
        m._set_sort_mode(mode);
        // Names that fold alike ("Amy", "amy") keep the server's order.
        Names users = {"Amy", "amy", "bob", "Cy", "dora", "ed", "fay", "gus"};
        for (int i = 0; i < 30; ++i) users.push_back("user" + std::to_string(i));
        Json list = Json::array();
        for (size_t i = 0; i < users.size(); i += 2) list.push_back(contact(users[i], i % 4 == 0));
        m.load_contacts(list);
        std::vector<std::string> box = m.view().rows;
        m.take_change();
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

        for (int step = 0; step < 3000; ++step) {
            const std::optional<std::string> selected = m._selected_contact_name();
            bool searched = false;
            const std::string& user = users[pick(users.size())];
            switch (pick(10)) {
                case 0: m.on_add_contact_success(ContactRecord{user, pick(2) == 0, 0, "added", false, std::nullopt}); break;
                case 1: m._mark_unread(user); break;
                case 2: m._clear_unread(user); break;
                case 3:
                    m.set_search_text(pick(4) == 0 ? "u" : pick(2) == 0 ? "user1" : "");
                    searched = true;
                    break;
                case 4:
                    m.select(static_cast<int>(pick(m.view().rows.size())));
                    searched = true;  // a new selection of its own
                    break;
                default: m.update_contact_status(user, pick(2) == 0, pick(2) == 0 ? std::optional<std::string>("away") : std::nullopt);
            }
            if (selected && !searched && row_of(m, *selected) != -1) {
                ASSERT_EQ(m._selected_contact_name(), selected) << "step " << step;
            }
            // The window draws after one line, or after a burst of them.
            if (pick(4) != 0 && pick(8) != 0) continue;
            ContactListChange change = m.take_change();
            if (change.rows_changed) {
                box = m.view().rows;
            } else {
                for (const ContactRowEdit& edit : change.edits) {
                    if (edit.removed != ContactRowEdit::npos) box.erase(box.begin() + static_cast<std::ptrdiff_t>(edit.removed));
                    if (edit.inserted != ContactRowEdit::npos)
                        box.insert(box.begin() + static_cast<std::ptrdiff_t>(edit.inserted), std::string());
                }
                for (size_t i : change.changed_rows) box.at(i) = m.view().rows.at(i);
            }
            ASSERT_EQ(box, m.view().rows) << "step " << step;
            ContactListModel rebuilt = m;
            rebuilt._apply_search_filter();
            ASSERT_EQ(rebuilt.view().rows, m.view().rows) << "step " << step;
            ASSERT_EQ(rebuilt.view().display_map, m.view().display_map) << "step " << step;
            ASSERT_EQ(rebuilt.view().selection, m.view().selection) << "step " << step;
        }
    }
}

TEST(ContactListModel, ButtonStatesFollowSelection) {
    ContactListModel m;
    m.load_contacts(Json::array({contact("amy", true), contact("bob", true, 1)}));
    EXPECT_EQ(m.button_states(), (ContactButtonStates{true, "&Start Chat with amy", "Send &File to amy",
                                                      "&Delete amy", "&Block amy"}));
    m.select(1);
    EXPECT_EQ(m.button_states().block, "Un&block bob");
    m.select(-1);
    EXPECT_EQ(m.button_states(), ContactButtonStates{});
    m.set_search_text("nobody");  // placeholder
    m.select(0);
    EXPECT_EQ(m.button_states(), ContactButtonStates{});
    EXPECT_EQ(m._selected_contact_name(), std::nullopt);
    m.select(7);  // beyond the display map
    EXPECT_EQ(m._selected_contact_name(), std::nullopt);
}

// A name or status that hides or turns text is shown with its controls
// visible everywhere it is drawn: rows, button labels (where an ampersand
// is text, not a mnemonic) and presence alerts; the user is still the
// user the server named.
TEST(ContactListModel, HostileNamesShownSafely) {
    ContactListModel m;
    const std::string name = "alice\u202Egnp.exe";
    m.load_contacts(Json::array({contact(name, true, "back\nsoon"), contact("R&D", true)}));
    const int alice = row_of(m, name), rd = row_of(m, "R&D");
    ASSERT_GE(alice, 0);
    ASSERT_GE(rd, 0);
    EXPECT_EQ(m.view().rows[alice], "alice<U+202E>gnp.exe  |  back\u240Asoon");
    EXPECT_EQ(m.view().rows[rd], "R&D  |  online");
    m.select(alice);
    EXPECT_EQ(m._selected_contact_name(), name);
    EXPECT_EQ(m.button_states().start_chat, "&Start Chat with alice<U+202E>gnp.exe");
    m.select(rd);
    EXPECT_EQ(m.button_states().block, "&Block R&&D");
    // A name as long as a line may be is cut on the buttons.
    const std::string long_name(1 << 20, 'n');
    m.load_contacts(Json::array({contact(long_name, true)}));
    m.select(row_of(m, long_name));
    EXPECT_EQ(m.button_states().start_chat, "&Start Chat with " + std::string(kShownNameChars, 'n') + "\u2026");
    m.load_contacts(Json::array({contact(name, true, "back\nsoon"), contact("R&D", true)}));
    auto alert = m.update_contact_status(name, false, std::nullopt);
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->text, "alice<U+202E>gnp.exe has gone offline.");
}

TEST(ContactListModel, ContextMenuSelection) {
    ContactListModel m;
    m.load_contacts(Json::array({contact("amy", true), contact("bob", true), contact("cat", true)}));
    m.select(2);
    // A keyboard request keeps the selection; a mouse request takes the row under it.
    EXPECT_EQ(m.context_menu_select(std::nullopt), (ContactContextMenuState{true, true}));
    EXPECT_EQ(m._selected_contact_name(), "cat");
    m.context_menu_select(1);
    EXPECT_EQ(m._selected_contact_name(), "bob");
    m.select(-1);
    m.context_menu_select(std::nullopt);
    EXPECT_EQ(m._selected_contact_name(), "amy");

    m.set_search_text("nobody");
    m.select(-1);
    EXPECT_EQ(m.context_menu_select(std::nullopt), (ContactContextMenuState{false, false}));
    EXPECT_EQ(m.view().selection, 0);  // the placeholder
}

TEST(ContactListModel, ActivationAndStartChat) {
    ContactListModel m;
    EXPECT_EQ(m.start_chat_action(), (ContactAction{Kind::ShowEmptyListPrompt, ""}));
    EXPECT_EQ(m.on_contact_activated(), ContactAction{});  // nothing selected

    m.load_contacts(Json::array({contact("amy", true, "agenda at example.org/agenda"), contact("bob", true)}));
    EXPECT_EQ(m.on_contact_activated(), (ContactAction{Kind::OpenLink, "https://example.org/agenda"}));
    EXPECT_EQ(m.start_chat_action(), (ContactAction{Kind::StartChat, "amy"}));
    m.select(1);
    EXPECT_EQ(m.on_contact_activated(), (ContactAction{Kind::StartChat, "bob"}));

    m.set_search_text("nobody");
    m.select(0);  // the placeholder
    EXPECT_EQ(m.on_contact_activated(), (ContactAction{Kind::ShowEmptyListPrompt, ""}));
    EXPECT_EQ(m.start_chat_action(), ContactAction{});  // there are contacts, just none listed
}

TEST(ContactListModel, AddBlockAndDelete) {
    ContactListModel m;
    m.load_contacts(Json::array({contact("amy", true), contact("bob", false)}));

    ContactRecord again{"bob", true, 0, "back", true, std::nullopt};
    m.on_add_contact_success(again);
    ContactRecord fresh{"cat", true, 1, "hi", false, std::nullopt};
    m.on_add_contact_success(fresh);
    EXPECT_EQ(m.contacts(), (std::vector<ContactRow>{{"amy", "online", 0}, {"bob", "back (Admin)", 0},
                                                     {"cat", "offline", 1}}));
    EXPECT_EQ(m.contact_states().at("cat"), 1);

    m.select(row_of(m, "cat"));
    auto unblock = m.block_toggle_request();
    ASSERT_TRUE(unblock);
    EXPECT_EQ(unblock->message, (Json{{"action", "unblock_contact"}, {"to", "cat"}}));
    m.apply_block_toggle("cat");
    EXPECT_EQ(m.contacts()[2], (ContactRow{"cat", "offline", 0}));  // the status text stays
    EXPECT_EQ(m.block_toggle_request()->message, (Json{{"action", "block_contact"}, {"to", "cat"}}));

    auto del = m.delete_request();
    ASSERT_TRUE(del);
    EXPECT_EQ(del->message, (Json{{"action", "delete_contact"}, {"to", "cat"}}));
    m.apply_delete("cat");
    EXPECT_FALSE(m.contact_states().contains("cat"));
    EXPECT_EQ(listed_users(m), (Names{"amy", "bob"}));

    m.set_search_text("nobody");
    EXPECT_FALSE(m.delete_request());
    EXPECT_FALSE(m.block_toggle_request());
}

}  // namespace
}  // namespace pellix
