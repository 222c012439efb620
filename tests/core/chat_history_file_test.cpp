/*
 * Covers saving chats to text files, from the decision to log down to the bytes on disk. The
 * settings decide per contact whether to log, chat_log_line formats a message, chat_folder_name
 * turns the contact into one path component, and ChatHistoryFiles appends the line to a file named
 * after the local date. ChatHistoryFiles gets its clock and its console as functions, so the tests
 * can move time and catch error output. Saving reports failure by returning false and printing a
 * line, not by throwing.
 */
#include "ui/chat/chat_history_file.h"

#include "support/http_test_server.h"
#include "support/local_zone.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace pellix {
namespace {

using test::read_file;

namespace fs = std::filesystem;
using std::chrono::system_clock;

// The moment that is the given local date and time on this machine.
system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
    // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies; 0 would claim
    // standard time and could shift summer dates by an hour.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

TEST(ChatHistoryFile, LoggingRule) {
    // An entry for the contact decides; without one save_chat_history_default does, and without
    // that logging is off.
    struct Case {
        const char* name;
        Json settings;
        bool bob;
    } cases[] = {
        {"defaults: off", Json::object(), false},
        {"default on, no entry", {{"save_chat_history_default", true}}, true},
        {"entry off beats default on",
         {{"save_chat_history_default", true}, {"chat_logging", {{"bob", false}}}},
         false},
        {"entry on beats default off", {{"chat_logging", {{"bob", true}}}}, true},
        {"another contact's entry does not count",
         {{"save_chat_history_default", true}, {"chat_logging", {{"alice", false}}}},
         true},
        {"entry read by its truth value", {{"chat_logging", {{"bob", 1}}}}, true},
        {"a map that is not a map counts as empty",
         {{"save_chat_history_default", true}, {"chat_logging", Json::array({"bob"})}},
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_chat_logging_enabled(UserSettings(c.settings), "bob"), c.bob) << c.name;
}

TEST(ChatHistoryFile, SwitchingByHand) {
    UserSettings settings(Json{{"save_chat_history_default", false}, {"chat_logging", "broken"}});

    // Toggling inverts the state in effect, stores it and returns it. The unusable "broken" is
    // replaced by a proper map on the way.
    EXPECT_TRUE(toggle_chat_logging(settings, "bob"));
    EXPECT_EQ(settings.data()["chat_logging"], (Json{{"bob", true}}));
    EXPECT_EQ(chat_logging_notice_text("bob", true), "Chat history enabled for bob.");

    EXPECT_FALSE(toggle_chat_logging(settings, "bob"));
    // Switching off stores an explicit false instead of removing the entry, which is what lets bob
    // withstand the default set below.
    EXPECT_EQ(settings.data()["chat_logging"], (Json{{"bob", false}}));
    EXPECT_EQ(chat_logging_notice_text("bob", false), "Chat history disabled for bob.");

    // Once switched, the default no longer decides for bob, but still for others.
    settings.set("save_chat_history_default", true);
    EXPECT_FALSE(is_chat_logging_enabled(settings, "bob"));
    EXPECT_TRUE(is_chat_logging_enabled(settings, "carol"));
    // carol has no entry, so her state in effect is the default, true; toggling therefore stores
    // false.
    EXPECT_FALSE(toggle_chat_logging(settings, "carol")) << "the opposite of the default";
    EXPECT_EQ(settings.data()["chat_logging"], (Json{{"bob", false}, {"carol", false}}));
}

TEST(ChatHistoryFile, LineFormat) {
    EXPECT_EQ(chat_log_line("Friday, March 13th, 2026 at 9:30 AM", "bob", "hi", "\n"),
              "[Friday, March 13th, 2026 at 9:30 AM] bob: hi\n");
    // Line breaks inside the text become the platform's, whatever they were.
    EXPECT_EQ(chat_log_line("T", "System", "one\ntwo\r\nthree\rfour", "\r\n"),
              "[T] System: one\r\ntwo\r\nthree\r\nfour\r\n");
    // Without a fourth argument the line end is kTextLineEnd, both inside the text and at its end.
    // A "\r\n" in the text counts as one break, as the case above shows.
    EXPECT_EQ(chat_log_line("T", "bob", "a\nb"), std::string("[T] bob: a") + std::string(kTextLineEnd) + "b" +
                                                     std::string(kTextLineEnd));
}

TEST(ChatHistoryFile, FolderNamesAreOneSafeComponent) {
    // Names that are already usable stay unchanged, UTF-8 letters and inner spaces included.
    // Windows reserves COM1 to COM9 but not com10, nor lpt without a digit.
    for (const char* kept : {"bob", "Zo\xC3\xAB", "bob @ chat.example.org", "a.b", "console", "com10", "lpt"})
        EXPECT_EQ(chat_folder_name(kept), kept) << kept;

    // These cannot serve as folder names as they stand: path parts, characters or device names
    // Windows refuses, dots or spaces at the ends, control characters, broken UTF-8 and an
    // overlong name. "x~y" is here because '~' marks mapped names.
    const std::string mapped[] = {"",     ".",     "..",      "../../etc", "a/b",       "a\\b",    "CON",  "con.txt",
                            "Nul ", "LPT9",  "COM1.log", "com\xC2\xB9", "name.",  "name ",   " name", "a:b",
                            "x<y>", "q?",    "s*",      "p|q",       "\"quoted\"", "tab\tin", "del\x7F", "x~y",
                            "bad\xFFutf8",   std::string(121, 'a')};
    std::set<std::string> seen;
    for (const std::string& name : mapped) {
        std::string folder = chat_folder_name(name);
        SCOPED_TRACE(name);
        EXPECT_NE(folder, name);
        EXPECT_EQ(folder.find_first_of("/\\<>:\"|?*. "), std::string::npos) << folder;
        // Even the 121-character name comes out at 65 bytes or fewer.
        EXPECT_LE(folder.size(), 48u + 17u);
        EXPECT_EQ(chat_folder_name(name), folder) << "stable";
        // "a/b", "a\\b" and "a:b" share the readable part "a_b", so what follows the '~' has to
        // tell them apart; otherwise their chats would land in one folder.
        EXPECT_TRUE(seen.insert(folder).second) << "collides: " << folder;
    }
    // Readable where it can be: the safe characters kept, the rest '_'.
    EXPECT_EQ(chat_folder_name("../../etc").substr(0, 10), "______etc~");
    EXPECT_EQ(chat_folder_name("CON").substr(0, 4), "CON~");
    // A mapped name is never the plain name of someone else.
    std::string mapped_form = chat_folder_name("a/b");
    // The mapped form contains '~' and is therefore mapped again. If it were kept, a contact
    // bearing that very name would share the folder of "a/b".
    EXPECT_NE(chat_folder_name(mapped_form), mapped_form);
}

TEST(ChatHistoryFile, WritesTheDayFileOfTheContact) {
    // Far from UTC: 09:30 on the 13th here is still the 12th in UTC.
    test::LocalZone zone("NZST-12");
    test::TempDir dir;
    // Must come after the zone is set, since mktime reads the time by the zone in force.
    system_clock::time_point now = local_time(2026, 3, 13, 9, 30, 0);
    std::vector<std::string> console;
    // The clock captures now by reference, so assigning to now below moves the time the files see.
    ChatHistoryFiles files(dir.path() / "chats", [&] { return now; },
                           [&](const std::string& line) { console.push_back(line); });

    ASSERT_TRUE(files.save_message_to_log("bob", "[a] bob: one\n"));
    ASSERT_TRUE(files.save_message_to_log("bob", "[b] me: two\n"));
    // The second save appends to the day's file instead of replacing it.
    EXPECT_EQ(read_file(dir.path() / "chats" / "bob" / "2026-03-13.txt"), "[a] bob: one\n[b] me: two\n");

    // Past midnight the next line goes to the next day's file.
    now = local_time(2026, 3, 13, 23, 59, 59);
    ASSERT_TRUE(files.save_message_to_log("bob", "late\n"));
    now = local_time(2026, 3, 14, 0, 0, 1);
    ASSERT_TRUE(files.save_message_to_log("bob", "early\n"));
    EXPECT_EQ(read_file(dir.path() / "chats" / "bob" / "2026-03-13.txt"), "[a] bob: one\n[b] me: two\nlate\n");
    EXPECT_EQ(read_file(dir.path() / "chats" / "bob" / "2026-03-14.txt"), "early\n");
    // Successful saves print nothing.
    EXPECT_TRUE(console.empty());
}

TEST(ChatHistoryFile, NulIsWrittenVisibly) {
    test::TempDir dir;
    ChatHistoryFiles files(dir.path() / "chats", [] { return local_time(2026, 3, 13, 9, 30, 0); },
                           [](const std::string&) {});
    using namespace std::string_literals;
    // As a peer's "\u0000" arrives: in the text, and in a sender's name.
    ASSERT_TRUE(files.save_message_to_log("bob", chat_log_line("T", "b\0ob"s, "a\0b\0"s, "\n")));
    const std::string written = read_file(dir.path() / "chats" / "bob" / "2026-03-13.txt");
    EXPECT_EQ(written.find('\0'), std::string::npos);
    // The NUL becomes the visible symbol U+2400, bytes E2 90 80. The literal is split before "b"
    // because b is a hex digit and would be read as part of the \x80 escape.
    EXPECT_EQ(written, "[T] b\xE2\x90\x80ob: a\xE2\x90\x80" "b\xE2\x90\x80\n");
}

TEST(ChatHistoryFile, ContactWithSeparatorsStaysInsideTheChatsFolder) {
    test::TempDir dir;
    // The extra "base" level is deliberate: from chats, "../../escaped" would end up directly in
    // the temporary folder, where the scan below can find it.
    const fs::path chats = dir.path() / "base" / "chats";
    ChatHistoryFiles files(chats, [] { return local_time(2026, 3, 13, 9, 30, 0); }, [](const std::string&) {});

    for (const char* contact : {"../../escaped", "..", "a/b/c", "/abs"}) {
        SCOPED_TRACE(contact);
        fs::path path = chat_history_file_path(chats, contact, local_time(2026, 3, 13, 9, 30, 0));
        // Two steps up from the day file must be the chats folder, so exactly one folder lies
        // between them. "/abs" matters here because joining an absolute path with operator/
        // discards the left side.
        EXPECT_EQ(path.parent_path().parent_path(), chats);
        ASSERT_TRUE(files.save_message_to_log(contact, "x\n"));
        EXPECT_EQ(read_file(path), "x\n");
    }
    // Nothing was made beside the chats folder.
    std::vector<fs::path> outside;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.path().string().rfind(chats.string(), 0) != 0 && entry.path() != chats.parent_path())
            outside.push_back(entry.path());
    // front() runs only if the expectation fails, and then the list is not empty.
    EXPECT_TRUE(outside.empty()) << outside.front();
}

TEST(ChatHistoryFile, FailureIsPrintedAndSwallowed) {
    test::TempDir dir;
    // A file where the chats folder should be: no folder can be made.
    dir.write("chats", "not a folder");
    std::vector<std::string> console;
    ChatHistoryFiles files(dir.path() / "chats", [] { return local_time(2026, 3, 13, 9, 30, 0); },
                           [&](const std::string& line) { console.push_back(line); });

    EXPECT_FALSE(files.save_message_to_log("bob", "x\n"));
    ASSERT_EQ(console.size(), 1u);
    const std::string expected_start =
        "Error: Could not save chat history to '" + (dir.path() / "chats" / "bob" / "2026-03-13.txt").string() +
        "'. Reason: ";
    // Just the start is compared, because the reason comes from the system and varies; the size
    // check after it makes sure that some reason follows.
    EXPECT_EQ(console[0].substr(0, expected_start.size()), expected_start);
    EXPECT_GT(console[0].size(), expected_start.size());
}

}  // namespace
}  // namespace pellix
