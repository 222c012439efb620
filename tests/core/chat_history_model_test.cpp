/*
 * Exercises the history list behind a chat window: rows are appended, selected, removed and
 * restored, and optionally written to a history file. A fixture holds one conversation between
 * "me" and "bob", a temporary directory and a clock that stands still until a test moves it. The
 * model and its file writer both read that clock through lambdas, so adding seconds to it ages
 * messages and undo slots without waiting. Settings are passed with the individual calls, which
 * lets a test change the rules between two steps on the same model.
 */
#include "ui/chat/chat_history_model.h"

#include "protocol/messages.h"
#include "support/http_test_server.h"
#include "ui/chat/timestamps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace pellix {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Joins the bytes of the regular files below dir, in whatever order the iterator yields them, so
// exact comparisons suit a directory with one file. A missing directory gives "", the same as one
// without content, which lets a test assert that nothing was written even if no folder was
// created.
std::string read_all_files(const fs::path& dir) {
    std::string all;
    if (!fs::exists(dir)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

class ChatHistoryModelTest : public ::testing::Test {
protected:
    // The order of these members matters: files takes its path from dir, and model keeps a pointer
    // to files, so each must be built before its user and destroyed after it. The lambdas capture
    // this and read now at call time, so a later change of now is seen by both objects.
    system_clock::time_point now = system_clock::from_time_t(1773394200);  // 2026-03-13 around 09:30
    test::TempDir dir;
    ChatHistoryFiles files{dir.path() / "chats", [this] { return now; }, [](const std::string&) {}};
    ChatHistoryModel model{"bob", "me", false, &files, [this] { return now; }};
    UserSettings defaults;

    static UserSettings with(Json members) { return UserSettings(std::move(members)); }
    // A negative argument gives a time in the future, which the editing cases use.
    std::string own_time(int seconds_ago) { return msg::format_message_time(now - seconds(seconds_ago)); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& row : model.rows()) out.push_back(row.text);
        return out;
    }
};

TEST_F(ChatHistoryModelTest, AppendShowsTheLineAndSelectsIt) {
    EXPECT_EQ(model.append("hi", "bob", "2026-03-01T15:04:05", false, &defaults),
              "[Sunday, March 1st, 2026 at 3:04 PM] bob: hi");
    // A time that cannot be parsed is shown as it came. The error flag changes the label in the
    // returned line to "Error", while the stored row keeps the sender "System".
    EXPECT_EQ(model.append("unknown user", "System", "whenever", true, &defaults), "[whenever] Error: unknown user");
    // A sender's direction override shows, as in the window's title and the
    // contact list, instead of turning the row around.
    EXPECT_EQ(model.append("hi", "e\xE2\x80\xAEve", "whenever", false, &defaults), "[whenever] e<U+202E>ve: hi");
    EXPECT_EQ(model.selection(), 2u);
    EXPECT_EQ(model.rows()[1], (HistoryRow{"System", "unknown user", "whenever", true}));

    // No time is passed here, so the row is stamped from the fixture's clock, as epoch seconds and
    // not as ISO text.
    model.append_error("no route", &defaults);
    EXPECT_EQ(model.rows()[3], (HistoryRow{"System", "no route", 1773394200.0, true}));
    EXPECT_EQ(model.selection(), 3u);
}

TEST_F(ChatHistoryModelTest, WritesTheHistoryFileOnlyWhenLoggingIsOn) {
    model.append("hi", "bob", "2026-03-01T15:04:05", false, &defaults);
    EXPECT_EQ(read_all_files(dir.path()), "") << "default settings write nothing";

    const UserSettings on = with({{"save_chat_history_default", true}});
    model.append("hello", "me", "2026-03-01T15:05:00", false, &on);
    model.append("file sent", "System", "2026-03-01T15:06:00", false, &on);
    model.append_error("refused", &on);
    // A ShownOnly line stays out of the file even with logging on: the expected text below holds
    // the other three lines and not this one.
    model.append("Bot token for helper: secret", "System", 1773394200, false, &on,
                 ChatHistoryModel::LineKind::ShownOnly);
    // Computed and not written out, because epoch values are shown in the local zone of the
    // machine, which this test does not set.
    const std::string error_time = format_timestamp(1773394200.0);
    EXPECT_EQ(read_all_files(dir.path()),
              "[Sunday, March 1st, 2026 at 3:05 PM] me: hello\n"
              "[Sunday, March 1st, 2026 at 3:06 PM] System: file sent\n"
              "[" + error_time + "] System: refused\n");

    // Unreadable settings: the window's own flag decides.
    model.append("fallback off", "bob", "x", false, nullptr);
    // With null settings the same call now logs, so of the two fallback lines just the second one
    // reaches the file.
    model.set_logging_enabled(true);
    model.append("fallback on", "bob", "x", false, nullptr);
    EXPECT_EQ(read_all_files(dir.path()).find("fallback off"), std::string::npos);
    EXPECT_NE(read_all_files(dir.path()).find("[x] bob: fallback on\n"), std::string::npos);
}

// A huge message is cut in memory and says so; with logging on the history
// file still gets all of it.
TEST_F(ChatHistoryModelTest, HugeMessagesAreCutInMemoryAndSaySo) {
    // 100 + 1,048,576 = 1,048,676 bytes. The two different letters make it possible to see that
    // the start of the message is what survives the cut.
    std::string huge = std::string(100, 'a') + std::string(1024 * 1024, 'b');
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging);
        UserSettings settings = with({{"save_chat_history_default", logging}});
        model.append(huge, "bob", "2026-03-01T15:04:05", false, &settings);
        const std::string& kept = model.rows().back().text;
        // The extra 200 bytes leave room for the notice that is added after the kept text.
        EXPECT_LT(kept.size(), kKeptMessageBytes + 200);
        EXPECT_EQ(kept.substr(0, 100), std::string(100, 'a'));
        EXPECT_TRUE(kept.ends_with(logging ? " [message cut: 961 KB not kept; the whole message is in the chat history file]"
                                           : " [message cut: 961 KB not kept]"))
            << kept.substr(kept.size() - 100);
    }
    // Searches for the uncut text, which can come only from the second pass, the one with logging
    // on.
    EXPECT_NE(read_all_files(dir.path() / "chats").find(huge), std::string::npos);
}

// A line is editable if it is the user's own, is no error and is at most
// message_edit_window_seconds old. The default window is 300 s with the limit included: 299 and
// 300 pass, 301 fails. A window of 0 turns editing off even for a line of age 0.
TEST_F(ChatHistoryModelTest, WhichLinesAreEditable) {
    struct Case {
        const char* name;
        HistoryRow row;
        Json settings;
        bool editable;
    } cases[] = {
        {"own, 299 s old", {"me", "x", own_time(299)}, Json::object(), true},
        {"own, 300 s old", {"me", "x", own_time(300)}, Json::object(), true},
        {"own, 301 s old", {"me", "x", own_time(301)}, Json::object(), false},
        {"own, time in the future", {"me", "x", own_time(-60)}, Json::object(), true},
        {"own, epoch number", {"me", "x", 1773394200 - 10}, Json::object(), true},
        {"own, unreadable time counts as now", {"me", "x", "garbled"}, Json::object(), true},
        {"empty setting means the default", {"me", "x", own_time(299)}, {{"message_edit_window_seconds", ""}}, true},
        {"shorter window", {"me", "x", own_time(11)}, {{"message_edit_window_seconds", 10}}, false},
        {"editing off", {"me", "x", own_time(0)}, {{"message_edit_window_seconds", 0}}, false},
        {"received", {"bob", "x", own_time(1)}, Json::object(), false},
        {"System line", {"System", "x", own_time(1)}, Json::object(), false},
        {"own error line", {"me", "x", own_time(1), true}, Json::object(), false},
    };
    for (const auto& c : cases) {
        // A new model for each case puts the row at index 0, and appending also selects it. So
        // editable(0) and edit_text(), which works on the selection, have to agree. The null files
        // pointer means there is no history file to write to.
        ChatHistoryModel one("bob", "me", false, nullptr, [this] { return now; });
        one.append(c.row.text, c.row.sender, c.row.time, c.row.error, &defaults);
        const UserSettings settings(c.settings);
        EXPECT_EQ(one.editable(0, settings), c.editable) << c.name;
        EXPECT_EQ(one.edit_text(settings).has_value(), c.editable) << c.name;
    }
    EXPECT_FALSE(model.edit_text(defaults)) << "no selection";
}

TEST_F(ChatHistoryModelTest, RemoveAndUndo) {
    for (const char* text : {"a", "b", "c"}) model.append(text, "bob", "2026-03-01T15:04:05", false, &defaults);

    model.select(1);
    // Returns the index the line had. The selection then moves from 1 to 0, and the removed line
    // waits in a single undo slot.
    EXPECT_EQ(model.remove_selected(), 1u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(model.selection(), 0u) << "the line before the removed one";

    // New lines meanwhile: the old index, now between newer lines.
    model.append("d", "bob", "2026-03-01T15:04:06", false, &defaults);
    // Exactly 15 s is still inside the default undo window; the 16 s further down are not.
    now += seconds(15);
    ASSERT_TRUE(model.undo_possible(defaults));
    auto restored = model.undo(defaults);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->index, 1u);
    EXPECT_EQ(restored->line_text, "[Sunday, March 1st, 2026 at 3:04 PM] bob: b");
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(model.selection(), 1u);
    EXPECT_FALSE(model.undo(defaults)) << "the slot is emptied";

    // Two removals: only the second comes back.
    model.select(0);
    model.remove_selected();
    model.select(2);
    model.remove_selected();
    // From a, b, c, d the first removal takes a and the second takes d, at index 2 of b, c, d. The
    // second overwrote the slot, so d returns and a is gone for good.
    EXPECT_EQ(model.undo(defaults)->index, 2u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"b", "c", "d"}));

    // Expired after 15 s.
    model.select(0);
    model.remove_selected();
    now += seconds(16);
    EXPECT_FALSE(model.undo_possible(defaults));
    // An expired undo fails but leaves the slot filled. The age is judged against the settings
    // given with each call, so the same removal, 16 s old, can still be undone under a 60 s
    // window, and a window of 0 forbids it.
    EXPECT_FALSE(model.undo(defaults));
    EXPECT_TRUE(model.undo_possible(with({{"message_undo_window_seconds", 60}})));
    EXPECT_FALSE(model.undo_possible(with({{"message_undo_window_seconds", 0}})));
}

TEST_F(ChatHistoryModelTest, RemovingTheOnlyLineAndPuttingItBack) {
    const UserSettings on = with({{"save_chat_history_default", true}});
    model.append("only", "me", own_time(0), false, &on);
    // Snapshot for the last check: removing and restoring act on the rows in memory, so undo must
    // not log the line a second time.
    const std::string written = read_all_files(dir.path());

    EXPECT_EQ(model.remove_selected(), 0u);
    EXPECT_TRUE(model.rows().empty());
    EXPECT_EQ(model.selection(), std::nullopt);
    EXPECT_EQ(model.remove_selected(), std::nullopt) << "nothing selected, nothing removed";
    ASSERT_TRUE(model.undo(on));
    EXPECT_EQ(texts(), std::vector<std::string>{"only"});
    EXPECT_EQ(model.selection(), 0u);
    EXPECT_EQ(read_all_files(dir.path()), written) << "removal and undo leave the file alone";
}

}  // namespace
}  // namespace pellix
