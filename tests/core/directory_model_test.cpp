/*
 * Drives the directory list's model through small hand-built user lists, then checks the free
 * functions for row texts, server replies, message targets and server entries. A model is given
 * the own name, the own server's label, the records and a pointer to a shared map of contact
 * states. Sort, filter, search and merge calls change which records a tab shows, and
 * tab_display_map gives the result as indices into users(). Selection, button states and requests
 * are then read for the current tab. Requests come back as values for the caller to send, so no
 * test needs a window or a connection.
 */
#include "ui/directory/directory_model.h"
#include "ui/shown_text.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

using Names = std::vector<std::string>;
using States = DirectoryModel::ContactStates;
// Paired by position with the expected lists of the search test, whose loop runs to
// kDirectoryTabCount. A new tab therefore needs an entry here and one there.
constexpr DirectoryTab kTabs[] = {DirectoryTab::Everyone, DirectoryTab::Online, DirectoryTab::Offline,
                                  DirectoryTab::Admins};

// An empty status is filled in from the flag ("online" or "away"), so a test passes one only when
// text and flag should differ or the text itself matters. Passing std::nullopt as server makes a
// record without a label, which is not the same as leaving the argument out: that gives "Home".
DirectoryUser user(const std::string& name, bool online, const std::string& status = "", bool admin = false,
                   bool contact = false, std::optional<std::string> server = "Home") {
    DirectoryUser u;
    u.user = name;
    u.online = online;
    u.status_text = status.empty() ? (online ? "online" : "away") : status;
    u.is_admin = admin;
    u.is_contact = contact;
    u.server = std::move(server);
    return u;
}

// Adds the server to each name so that records sharing a name can be told apart; "-" stands for a
// record without a label. The map's values index users(), while its positions are the rows on
// screen.
Names shown(const DirectoryModel& m, DirectoryTab tab) {
    Names out;
    for (std::size_t i : m.tab_display_map(tab)) out.push_back(m.users()[i].user + "@" + m.users()[i].server.value_or("-"));
    return out;
}

// Keeps the order of the map, so comparing the result checks the sorting as well as which records
// are present.
Names names(const DirectoryModel& m, DirectoryTab tab) {
    Names out;
    for (std::size_t i : m.tab_display_map(tab)) out.push_back(m.users()[i].user);
    return out;
}

TEST(DirectoryModel, TabsSearchNamesOnlyAndOfflineStatusBeatsTheFlag) {
    // Declared ahead of the model because the model gets its address; the map has to outlive it.
    States states;
    DirectoryModel m("me", "Home",
                     {user("Brian", true, "Working on annual report"), user("anna", true, "OFFLINE soon", true),
                      user("Carl", false, "busy", true), user("dov", true, "  offline"), user("Eve", true),
                      user("zed", false, "annotating", false, false, "Anna's server")},
                     &states);
    // No sort is set, so these lists also pin the default: ascending by name without regard to
    // case, which puts "anna" before "Brian". Carl and zed are offline by their flag, anna and dov
    // by their status text, where leading blanks and case do not count.
    struct Case {
        DirectoryTab tab;
        Names all;
    } cases[] = {
        {DirectoryTab::Everyone, {"anna", "Brian", "Carl", "dov", "Eve", "zed"}},
        // "OFFLINE soon" and "  offline" count as offline although their flag says online.
        {DirectoryTab::Online, {"Brian", "Eve"}},
        {DirectoryTab::Offline, {"anna", "Carl", "dov", "zed"}},
        {DirectoryTab::Admins, {"anna", "Carl"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(m, c.tab), c.all) << static_cast<int>(c.tab);

    // "an" is in Anna's and Brian's names; zed has it only in status and server.
    m.set_search_text("  AN ");
    // One list per entry of kTabs. The search text is trimmed and compared without case, so "  AN
    // " finds "anna" and "Brian". The search narrows what the tab already holds: Carl is an admin
    // but has no "an" in his name, which leaves anna alone on the last tab.
    const Names expected[] = {{"anna", "Brian"}, {"Brian"}, {"anna"}, {"anna"}};
    for (std::size_t t = 0; t < kDirectoryTabCount; ++t) EXPECT_EQ(names(m, kTabs[t]), expected[t]);
}

TEST(DirectoryModel, SortsAreStableAndOnlineFirstKeepsNameOrder) {
    States states;
    // Two "Bob" records (two servers) and names differing only in case keep list order.
    DirectoryModel m("me", "Home",
                     {user("bob", false, "", false, false, "Home"), user("Al", true), user("bob", true, "", false, false, "Far"),
                      user("BOB", true, "", false, false, "Home"), user("cy", true), user("\xC3\x89mile", false)},
                     &states);
    // Descending order turns the names round but not the equal ones: the three bobs stay as Home,
    // Far, Home both ways, so simply reversing the ascending list would fail here. With online
    // users first, the offline bob from Home drops behind "cy" while the two online ones keep
    // their order.
    struct Case {
        DirectorySort sort;
        Names everyone;
    } cases[] = {
        {DirectorySort::NameAsc, {"Al@Home", "bob@Home", "bob@Far", "BOB@Home", "cy@Home", "\xC3\x89mile@Home"}},
        {DirectorySort::NameDesc, {"\xC3\x89mile@Home", "cy@Home", "bob@Home", "bob@Far", "BOB@Home", "Al@Home"}},
        {DirectorySort::OnlineFirst, {"Al@Home", "bob@Far", "BOB@Home", "cy@Home", "bob@Home", "\xC3\x89mile@Home"}},
    };
    for (const auto& c : cases) {
        // The same model goes through all the sorts, so a result must not depend on the order the
        // previous sort left behind.
        m.set_sort(c.sort);
        EXPECT_EQ(shown(m, DirectoryTab::Everyone), c.everyone) << static_cast<int>(c.sort);
    }
}

TEST(DirectoryModel, ContactFilter) {
    States states{{"bo", 0}};
    DirectoryModel m("me", "Home", {user("al", true), user("bo", true, "", false, true), user("cy", false)}, &states);
    // The offline list is checked along with the full one to show that filter and tab are
    // combined: "bo" is the only contact and is online, so InContacts leaves the Offline tab
    // empty.
    struct Case {
        DirectoryFilter filter;
        Names everyone, offline;
    } cases[] = {
        {DirectoryFilter::All, {"al", "bo", "cy"}, {"cy"}},
        {DirectoryFilter::InContacts, {"bo"}, {}},
        {DirectoryFilter::NotInContacts, {"al", "cy"}, {"cy"}},
    };
    for (const auto& c : cases) {
        m.set_filter(c.filter);
        EXPECT_EQ(names(m, DirectoryTab::Everyone), c.everyone);
        EXPECT_EQ(names(m, DirectoryTab::Offline), c.offline);
        // A tab without rows has selection -1. The last case follows such an empty one and expects
        // 0, so a tab that gets rows again selects its first.
        EXPECT_EQ(m.selection(DirectoryTab::Offline), c.offline.empty() ? -1 : 0);
    }
}

TEST(DirectoryModel, RowTexts) {
    // A row is name, status and server, followed by the tags if there are any: "bo" has none, and
    // its text ends after the server without a trailing separator. A missing server reads
    // "Current". Name and server are cut at the same limit, the status at its own, and each cut is
    // marked with an ellipsis.
    struct Case {
        DirectoryUser record;
        std::string text;
    } cases[] = {
        {user("me", true, "online", true, true), "me  |  online  |  Home  |  You, Admin, Contact"},
        {user("bo", false, "away", false, false, std::nullopt), "bo  |  away  |  Current"},
        {[] {
             auto u = user("cy", true, "here", false, true, "Far");
             // The user() helper has no parameter for this flag, hence the lambda that is called
             // on the spot.
             u.is_blocked = true;
             return u;
         }(),
         "cy  |  here  |  Far  |  Contact, Blocked"},
        {user(std::string(5000, 'd'), true, std::string(100000, 's'), false, false, std::string(5000, 'h')),
         std::string(kShownNameChars, 'd') + "\u2026  |  " + std::string(kShownStatusChars, 's') + "\u2026  |  " +
             std::string(kShownNameChars, 'h') + "\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(directory_row_text(c.record, "me"), c.text);
}

TEST(DirectoryModel, SelectionFollowsTheUserAcrossRebuilds) {
    States states;
    DirectoryModel m("me", "Home", {user("al", true), user("bo", true), user("cy", false)}, &states);
    EXPECT_EQ(m.selection(DirectoryTab::Everyone), 0);
    // Rows are in ascending name order here, so row 1 is "bo".
    m.select(DirectoryTab::Everyone, 1);  // bo
    m.set_sort(DirectorySort::NameDesc);  // cy, bo, al
    EXPECT_EQ(m._get_selected_user(), "bo");
    // In a list of three the middle row keeps its number when the order is reversed, so the name
    // checked above is what shows that the selection is still right.
    EXPECT_EQ(m.selection(DirectoryTab::Everyone), 1);
    m.set_search_text("c");  // bo gone: the first row
    EXPECT_EQ(m._get_selected_user(), "cy");
    // No name contains "x", so there is neither a row nor a selected user. Callers have to expect
    // std::nullopt here.
    m.set_search_text("x");
    EXPECT_EQ(m.selection(DirectoryTab::Everyone), -1);
    EXPECT_EQ(m._get_selected_user(), std::nullopt);
    m.set_search_text("");
    // The selected user is looked up on the current tab. Offline holds only "cy", which becomes
    // the answer without a select call.
    m.on_tab_changed(DirectoryTab::Offline);
    EXPECT_EQ(m._get_selected_user(), "cy");
}

TEST(DirectoryModel, ButtonsByUserContactAndServer) {
    // The value 0 marks a contact that is not blocked and 1 a blocked one. "foe" is blocked
    // through this map alone, as its record is built without setting is_blocked.
    States states{{"pal", 0}, {"foe", 1}};
    std::vector<DirectoryUser> users = {user("me", true),       user("pal", true, "", false, true),
                                        user("foe", true, "", false, true), user("new", true),
                                        user("far", true, "", false, false, "Far"), user("pal", true, "", false, false, " Home ")};
    // The second "pal" has its contact flag off but is expected to get a contact's buttons, since
    // the map lists that name and " Home " counts as this server. "far" lives on another server:
    // chat depends on the allow setting, while file, block and add stay off either way.
    struct Case {
        std::size_t row;  // in list order (NameAsc with these names: far, foe, me, new, pal, pal)
        bool allow;
        bool start, file, block, add;
        std::string block_label;
        std::optional<std::string> start_tip;
    } cases[] = {
        {2, true, false, false, false, false, "&Block", std::nullopt},  // own row: all off, tooltips kept
        {4, true, true, true, true, false, "&Block", "Start chat with selected user."},
        {1, true, true, true, true, false, "&Unblock", "Start chat with selected user."},
        {3, true, true, true, false, true, "&Block", "Start chat with selected user."},
        {0, true, true, false, false, false, "&Block", "Start chat with this user on their server."},
        {0, false, false, false, false, false, "&Block", DIRECTORY_CROSS_SERVER_DISABLED},
        {5, true, true, true, true, false, "&Block", "Start chat with selected user."},  // " Home " is this server
    };
    for (const auto& c : cases) {
        // A new model for each case keeps the selection and the cross-server setting of one case
        // out of the next.
        DirectoryModel m("me", "Home", users, &states);
        m.set_allow_cross_server(c.allow);
        m.select(DirectoryTab::Everyone, static_cast<int>(c.row));
        DirectoryButtonStates b = m.update_button_states();
        // Dereferencing is fine because every case has just selected an existing row.
        SCOPED_TRACE(*m._get_selected_user() + (c.allow ? " allowed" : " disallowed"));
        EXPECT_EQ(b.start_chat, c.start);
        EXPECT_EQ(b.send_file, c.file);
        EXPECT_EQ(b.block, c.block);
        EXPECT_EQ(b.add, c.add);
        EXPECT_EQ(b.block_label, c.block_label);
        EXPECT_EQ(b.start_chat_tip, c.start_tip);
        // The menu state takes its values as start, add, block, file, which is not the order of
        // the fields in Case. All four are plain bools, so a mix-up would still compile.
        EXPECT_EQ(m.context_menu_state(), (DirectoryMenuState{c.start, c.add, c.block, c.file}));
        if (m.selected_external()) {
            EXPECT_EQ(b.send_file_tip, DIRECTORY_NO_CROSS_SERVER_FILES);
            // Off buttons are not the only barrier: the requests themselves answer NotSupported
            // for a user of another server, even when cross-server chat is allowed.
            for (auto action : {m.block_toggle_request(), m.add_contact_request(), m.send_file_request()})
                EXPECT_EQ(action.kind, DirectoryAction::Kind::NotSupported);
        }
    }
}

TEST(DirectoryModel, BlockToggleAndContactAddedUpdateRows) {
    States states{{"pal", 0}};
    DirectoryModel m("me", "Home", {user("pal", true, "", false, true), user("new", true)}, &states);
    m.select(DirectoryTab::Everyone, 1);  // pal
    // Only builds the message. The blocked state changes later, when the caller has updated the
    // shared map.
    DirectoryAction a = m.block_toggle_request();
    ASSERT_EQ(a.kind, DirectoryAction::Kind::Send);
    EXPECT_EQ(a.message, (Json{{"action", "block_contact"}, {"to", "pal"}}));
    states["pal"] = 1;  // what the main window does with the shared map
    // The map has to be written first, then the model told which name changed. After that the row
    // text, the button label and the direction of the next toggle all follow the new state.
    m.sync_blocked("pal");
    EXPECT_EQ(m.row_text(DirectoryTab::Everyone, 1), "pal  |  online  |  Home  |  Contact, Blocked");
    EXPECT_EQ(m.update_button_states().block_label, "&Unblock");
    EXPECT_EQ(m.block_toggle_request().message, (Json{{"action", "unblock_contact"}, {"to", "pal"}}));

    m.select(DirectoryTab::Everyone, 0);  // new: not a contact, no block request
    EXPECT_EQ(m.block_toggle_request().kind, DirectoryAction::Kind::Nothing);
    EXPECT_EQ(m.add_contact_request().message, (Json{{"action", "add_contact"}, {"to", "new"}}));
    m.on_contact_added("new", false);
    // Filtering by contacts shows that the added user now counts as one: "new" had its flag off at
    // the start and would be missing otherwise.
    m.set_filter(DirectoryFilter::InContacts);
    EXPECT_EQ(names(m, DirectoryTab::Everyone), (Names{"new", "pal"}));
}

TEST(DirectoryModel, MergeAddsEachUserAndServerOnce) {
    States states;
    DirectoryModel m("me", "Home", {user("ann", true), user("bo", true, "", false, false, std::nullopt)}, &states);
    // "bo" sits at row 1 now and at row 2 once "ann@Far" is merged in ahead of it, so a selection
    // kept by row number would end up on the wrong user.
    m.select(DirectoryTab::Everyone, 1);  // bo
    std::vector<DirectoryUser> fetched = {user("ann", true, "", false, false, "Far"),  // same name, other server
                                          user("ann", true, "", false, false, "Home"),  // already listed
                                          user("cy", false, "", false, false, "Far")};
    m.merge_external_users(fetched);
    // A record is known by name and server together, so "ann" from Far is added and "ann" from
    // Home is not. The equal names keep list order, with the merged one behind the one already
    // there.
    EXPECT_EQ(shown(m, DirectoryTab::Everyone), (Names{"ann@Home", "ann@Far", "bo@-", "cy@Far"}));
    EXPECT_EQ(m._get_selected_user(), "bo");
    m.merge_external_users(fetched);  // a second merge adds nothing
    // The two records given at the start plus "ann" and "cy" from Far.
    EXPECT_EQ(m.users().size(), 4u);
}

TEST(DirectoryModel, CurrentRepliesDropBotsUnlessUsableAndLabelRecords) {
    Json reply = {{"action", "user_directory_response"},
                  {"users",
                   {{{"user", "a"}, {"status_text", "x"}, {"is_admin", false}, {"is_contact", false}, {"is_blocked", false}},
                    {{"user", "bot"}, {"status_text", "x"}, {"is_admin", false}, {"is_contact", false},
                     {"is_blocked", false}, {"is_bot", true}, {"server", "Own"}}}}};
    auto with_bots = current_directory_users(reply, true, "Home");
    ASSERT_EQ(with_bots.size(), 2u);
    // The label is only filled in where a record brings no server of its own; the bot keeps "Own".
    EXPECT_EQ(with_bots[0].server, "Home");
    EXPECT_EQ(with_bots[1].server, "Own");
    EXPECT_EQ(current_directory_users(reply, false, "Home").size(), 1u);
    // The blanks around the name are there on purpose: the label given to the fetched records is
    // the trimmed "Far".
    ServerEntry far{" Far ", "far.example", 2005, "", false};
    auto fetched = fetched_directory_users(reply, far);
    ASSERT_EQ(fetched.size(), 2u);  // other servers' bots stay
    EXPECT_EQ(fetched[0].server, "Far");
    EXPECT_EQ(fetched[1].server, "Own");
}

TEST(DirectoryDmTarget, RemembersTheServerChosenPerName) {
    std::vector<DirectoryUser> all = {user("ann", true, "", false, false, "Home"),
                                      user("ann", false, "", false, false, "Far"), user("solo", true),
                                      user("bo", true, "", false, false, std::nullopt),
                                      user("bo", false, "busy", false, false, std::nullopt)};
    UserSettings settings;
    // A stored value of the wrong type must not get in the way: it counts as no defaults and is
    // replaced by a proper map on the first choice that is stored.
    settings.set("directory_dm_defaults", "not a map");

    // A single record: itself, nothing stored.
    DmTargetChoice solo = resolve_dm_target(all, &all[2], settings);
    EXPECT_EQ(solo.kind, DmTargetChoice::Kind::Record);
    EXPECT_FALSE(solo.save_settings);

    // Selecting a labelled row stores its server; selecting it again changes nothing.
    for (std::size_t i : {1u, 0u, 0u}) {
        DmTargetChoice c = resolve_dm_target(all, &all[i], settings);
        ASSERT_EQ(c.kind, DmTargetChoice::Kind::Record);
        EXPECT_EQ(c.record->server, all[i].server);
        EXPECT_EQ(directory_dm_default(settings, "ann"), *all[i].server);
    }
    EXPECT_EQ(settings.data()["directory_dm_defaults"], (Json{{"ann", "Home"}}));

    // Unlabelled records: the question, then the answer is remembered.
    DmTargetChoice ask = resolve_dm_target(all, &all[3], settings);
    ASSERT_EQ(ask.kind, DmTargetChoice::Kind::Ask);
    EXPECT_EQ(ask.question, "Multiple users named 'bo' were found. Choose who to message.");
    // Both records lack a server, so only the status in brackets tells them apart. The position in
    // this list is what choose_dm_target takes: 1 picks the busy one.
    EXPECT_EQ(ask.choices, (Names{"bo on Current (online)", "bo on Current (busy)"}));
    DirectoryUser chosen = choose_dm_target(ask, 1, settings);
    EXPECT_EQ(chosen.status_text, "busy");
    EXPECT_EQ(resolve_dm_target({}, nullptr, settings).kind, DmTargetChoice::Kind::None);
}

TEST(DirectoryServers, ResolveByNameAndMergeTargets) {
    ServerEntry active{"Home", "chat.example", 2005, "", false};
    // Two names differ only in case. Lookup ignores case and takes the first match, so "FAR" leads
    // to far.example and not to other.example.
    std::vector<ServerEntry> configured = {active, {"Far", "far.example", 7000, "", false}, {"far", "other.example", 1, "", false}};
    struct Case {
        std::string name;
        std::optional<std::string> host;
    } cases[] = {{"", "chat.example"}, {" HOME ", "chat.example"}, {"FAR", "far.example"}, {"nowhere", std::nullopt}};
    // An empty name means the active server, blanks around a name are ignored, and an unknown name
    // gives no entry rather than falling back to the active one.
    for (const auto& c : cases) {
        auto found = resolve_server_entry_by_name(c.name, active, configured);
        EXPECT_EQ(found ? std::optional<std::string>(found->host) : std::nullopt, c.host) << c.name;
    }

    // Entries for the active server under another name or with a capitalised
    // host are not fetched; every other server once.
    Json entries = Json::array({server_entry_to_json(active),
                                {{"name", "Alias"}, {"host", "CHAT.Example"}, {"port", 2005}},
                                {{"name", "Far"}, {"host", "far.example"}, {"port", 7000}},
                                {{"name", "Far again"}, {"host", "FAR.example"}, {"port", 7000}},
                                {{"name", "Home 2"}, {"host", "chat.example"}, {"port", 2006}}});
    Names fetched;
    for (const auto& e : directory_merge_entries(entries, active)) fetched.push_back(e.name);
    // Servers are told apart by host, without regard to case, and port. "Alias" is the active
    // server again and "Far again" repeats "Far", so both are dropped. "Home 2" shares the active
    // host but uses port 2006 and stays.
    EXPECT_EQ(fetched, (Names{"Far", "Home 2"}));
    EXPECT_EQ(remote_chat_key("ann", "Far"), "ann @ Far");
}

}  // namespace
}  // namespace pellix
