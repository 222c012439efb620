/*
 * Drives the code behind file transfers from the name a peer offers to the buttons that open the
 * saved file, mostly against real temporary directories. On the receiving side an offered name is
 * reduced to one plain file name, base64 text is decoded into a file under a free name, and the
 * byte limit from the offer is enforced along the way. The streamed route has a fixed order: open,
 * write_base64, finish, then commit, and a part destroyed before commit takes its temporary file
 * with it. The remaining tests cover the trackers for accepted and pending offers, the history,
 * the prompt text and the rules for opening paths. Tests share no state, since they build their
 * own directories and tracker objects, so they can run in any order.
 */
#include "ui/main/server_info_model.h"
#include "ui/transfer/received_files.h"
#include "ui/transfer/transfer_model.h"

#include "support/http_test_server.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace pellix {
namespace {

using test::read_file;

namespace fs = std::filesystem;
using namespace std::string_literals;

// Packs three bytes into 24 bits and emits them as four 6-bit digits, padding a short last group
// with '='. For "hi" v is 0x686900, the digits are 26, 6 and 36, and the result is "aGk=". The
// casts to unsigned char matter where char is signed: a byte such as 0xFF would otherwise become
// negative and spoil the higher bits.
std::string to_base64(std::string_view bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around to a huge number for inputs
    // shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        // The first digit needs no mask, as v has at most 24 bits and the shift leaves six.
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // The loop leaves zero, one or two bytes. With zero neither branch runs, so empty input gives
    // empty text without padding.
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// Directory iteration has no defined order, so the names are sorted to make the result comparable
// with a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- names ----

TEST(ReceivedFileName, PeerNamesBecomeOneSafeName) {
    // Both slash kinds separate folders whatever the platform, a drive prefix is dropped, and a
    // later colon cuts off the rest. The limit is 200 bytes, not characters, and the extension
    // survives it: 300 letters plus ".txt" become 196 + 4 bytes. Device names get a leading
    // underscore only on an exact match before the dot, so "com10.txt" passes unchanged. Literals
    // such as "\x85" "b" are split because b is a hex digit and would be read as part of the
    // escape.
    struct Case {
        std::string offered, saved;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x.txt", "x.txt"},
        {"..\\..\\dir\\x.txt", "x.txt"},
        {"C:\\Users\\me\\x.txt", "x.txt"},
        {"/etc/passwd", "passwd"},
        {"D:x", "x"},
        {"x.txt:hidden", "x.txt"},
        {"x.txt::$DATA", "x.txt"},
        {"a\0b.txt"s, "a_b.txt"},
        {"line\nbreak\x7f.txt", "line_break_.txt"},
        {"a|b?<c>*\".txt", "a_b__c___.txt"},
        {"", "file"},
        {".", "file"},
        {"..", "file"},
        {"dir/", "file"},
        {"D:", "file"},
        {"x. . ", "x"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"com1.log", "_com1.log"},
        {"Lpt9", "_Lpt9"},
        {"console.txt", "console.txt"},
        {"com10.txt", "com10.txt"},
        {".profile", ".profile"},
        {"\xff.txt", "\xEF\xBF\xBD.txt"},
        {std::string(300, 'a') + ".txt", std::string(196, 'a') + ".txt"},
        {std::string(99, 'a') + "\xC3\xA9" + std::string(150, 'b'), std::string(99, 'a') + "\xC3\xA9" + std::string(99, 'b')},
        // Nothing invisible at either end, whatever the script.
        {"evil.jar\xC2\xA0", "evil.jar"},          // no-break space
        {"evil.desktop\xE2\x80\x87", "evil.desktop"},  // figure space
        {"tool.sh\xE3\x80\x80", "tool.sh"},        // ideographic space
        {"prog.exe\xE2\x80\xA8", "prog.exe"},      // line separator
        {"\xE2\x80\x8Bzw.txt\xEF\xBB\xBF", "zw.txt"},  // zero width space, byte order mark
        {" lead.txt", "lead.txt"},
        {"x.sh\xC2\xA0.\xC2\xA0", "x.sh"},
        // C1 and direction controls show.
        {"a\xC2\x85" "b\xC2\x9B" "c.txt", "a_b_c.txt"},
        {"evil\xE2\x80\xAEgpj.exe", "evil_gpj.exe"},
        {"\xE2\x81\xA6x\xE2\x81\xA9.txt", "_x_.txt"},
        // A name cut for length is trimmed again.
        {std::string(195, 'a') + "\xC2\xA0" + std::string(50, 'b') + ".txt", std::string(195, 'a') + ".txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_received_name(c.offered), c.saved) << c.offered;
    // A cut never splits a character.
    std::string accents;
    // These are 300 bytes of two-byte characters. The single "x" in front shifts them so that the
    // 200-byte limit falls in the middle of one.
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    std::string cut = safe_received_name("x" + accents);
    EXPECT_LE(cut.size(), 200u);
    // One byte for "x" plus whole pairs is an odd size, so an even size would mean that half a
    // character was kept.
    EXPECT_EQ(cut.size() % 2, 1u);
}

TEST(ReceivedFileName, NumberedNamesKeepTheExtension) {
    // The number goes before the last dot, k = 0 leaves the name alone, and a dot at the very
    // start does not begin an extension.
    struct Case {
        std::string name;
        int k;
        std::string numbered;
    } cases[] = {
        {"report.pdf", 0, "report.pdf"},     {"report.pdf", 2, "report (2).pdf"},
        {"notes", 1, "notes (1)"},           {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {".profile", 1, ".profile (1)"},     {".config.json", 3, ".config (3).json"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.k), c.numbered) << c.name;
}

// ---- saving ----

// Saved at once, or streamed in under a temporary name and then given its
// own: the same free names, never through a link.
TEST(ReceivedFileSave, FreeNamesNeverOverwriteAndNeverFollowLinks) {
    // Both routes get the same cases and must give the same names, so a change to how one of them
    // picks a name shows up here.
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        test::TempDir dir;
        // The link targets live in a separate directory, so a write that went through a link would
        // be visible there.
        test::TempDir outside;
        auto target = outside.write("target.txt", "keep");
        dir.write("report.pdf", "old");
        dir.write("report (1).pdf", "old");
        fs::create_directory(dir.path() / "folder");
        fs::create_symlink(target, dir.path() / "x.txt");
        // fs::exists follows links and reports false for this one, so a name check built on it
        // would take the name for free, and opening it for writing could create missing.txt
        // outside.
        fs::create_symlink(outside.path() / "missing.txt", dir.path() / "dangling.txt");

        // The order counts: "other/y.txt" becomes "y (1).txt" only because the case before it has
        // saved y.txt. For report.pdf the plain name and number 1 are both taken, which leaves 2.
        struct Case {
            std::string offered, saved;
        } cases[] = {
            {"report.pdf", "report (2).pdf"},
            {"folder", "folder (1)"},
            {"../../x.txt", "x (1).txt"},  // a link of that name is left alone
            {"y.txt", "y.txt"},            // two y.txt in one transfer
            {"other/y.txt", "y (1).txt"},
            {"dangling.txt", "dangling (1).txt"},
        };
        for (const auto& c : cases) {
            std::string name, error;
            fs::path path;
            // The offered name is part of the content, so reading a file back also proves that the
            // data landed under the right name.
            std::string base64 = to_base64("data " + c.offered);
            if (streamed) {
                ReceivedPart part;
                // The chain stops at the first failing step, so the message printed from error
                // belongs to that step. The part is destroyed at the end of this block, and the
                // checks below rely on the committed file outliving it.
                ASSERT_TRUE(part.open(dir.path(), 1000, &error) && part.write_base64(base64, &error) &&
                            part.finish(&error) && part.commit(dir.path(), c.offered, 1000, &name, &path, &error))
                    << c.offered << ": " << error;
            } else {
                ASSERT_TRUE(save_received_file(dir.path(), c.offered, base64, 1000, &name, &path, &error))
                    << c.offered << ": " << error;
            }
            EXPECT_EQ(name, c.saved);
            EXPECT_EQ(path, dir.path() / c.saved);
            EXPECT_EQ(read_file(path), "data " + c.offered);
            // Received data must not arrive with the owner's execute bit set.
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
        }
        EXPECT_EQ(read_file(target), "keep");
        EXPECT_FALSE(fs::exists(outside.path() / "missing.txt"));
        EXPECT_EQ(read_file(dir.path() / "report.pdf"), "old");
        // Nothing else is left behind (no temporary part).
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 11);
    }
}

// A part that is not committed (refused, or its line dropped) goes away.
TEST(ReceivedFileSave, UncommittedPartsAreRemoved) {
    test::TempDir dir;
    std::string error;
    {
        // The inner scope makes both destructors run before the directory is checked. One part is
        // finished but refused, the other is still incomplete.
        ReceivedPart finished, half;
        // The text decodes to "hello", five bytes, which fits the limit of 10 given to open.
        ASSERT_TRUE(finished.open(dir.path(), 10, &error) && finished.write_base64("aGVsbG8=", &error) &&
                    finished.finish(&error));
        ASSERT_TRUE(half.open(dir.path(), 10, &error) && half.write_base64("aGVs", &error));
        // Two parts open at once in one directory need different temporary names.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
        // More than the accepted offer named: refused.
        EXPECT_FALSE(finished.commit(dir.path(), "a.txt", 4, nullptr, nullptr, &error));
        // Commit checks the size against its own limit: five bytes passed open with 10 but exceed
        // the 4 given here.
        EXPECT_EQ(error, "the file is larger than offered");
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Parts left by a program that ended mid-transfer go at the next start;
// fresh parts, links, and the user's own files with similar names stay.
TEST(ReceivedFileSave, StaleLeftoverPartsAreRemoved) {
    test::TempDir dir;
    // Two hours is far beyond the ten-minute limit used below, so slow test runs cannot blur old
    // and fresh.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // The time is set after writing, since writing updates it. The unnamed stream is closed at the
    // end of its statement, so no later flush can touch the time again.
    auto make = [&](const std::string& name, bool old) {
        std::ofstream(dir.path() / name) << "x";
        if (old) fs::last_write_time(dir.path() / name, old_time);
    };
    make(".pellix-0123456789abcdef.part", true);    // left behind: removed
    make(".pellix-fedcba9876543210.part", false);   // still streaming: kept
    make(".pellix-notes.part", true);               // the user's: kept
    make(".pellix-0123456789ABCDEF.part", true);    // not a name this program makes
    make("0123456789abcdef.part", true);
    make("target.txt", true);
    // The link has a matching name and points to a file two hours old, so judging age through the
    // link would make it look stale. Both the link and its target must stay.
    fs::create_symlink(dir.path() / "target.txt", dir.path() / ".pellix-00000000000000aa.part");
    EXPECT_EQ(remove_stale_parts(dir.path(), std::chrono::minutes(10)), 1u);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".pellix-fedcba9876543210.part", ".pellix-notes.part",
                                           ".pellix-0123456789ABCDEF.part", "0123456789abcdef.part", "target.txt",
                                           ".pellix-00000000000000aa.part"}));
    // A directory that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(remove_stale_parts(dir.path() / "missing", std::chrono::minutes(10)), 0u);
}

TEST(ReceivedFileSave, EveryByteArrivesAndFailuresLeaveNoFile) {
    test::TempDir dir;
    std::string bytes;
    // This gives 768000 bytes, a multiple of three, holding all byte values. The two bytes added
    // after it leave a remainder of two and so force one '='.
    for (int rep = 0; rep < 3000; ++rep)
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "xy";  // one padding sign
    std::string name, error;
    fs::path path;
    // The limit equals the exact size, so a file that just reaches its limit must be accepted.
    ASSERT_TRUE(save_received_file(dir.path(), "all.bin", to_base64(bytes), static_cast<std::int64_t>(bytes.size()),
                                   &name, &path, &error))
        << error;
    EXPECT_EQ(read_file(path), bytes);

    // Most of these fail only after some valid data has been decoded, so a file may already exist
    // when the error is found. In "aGk=aGk=" both halves are valid alone, and only the padding
    // before more data makes it wrong.
    struct Bad {
        const char* what;
        std::string base64;
        std::int64_t limit;
    } bad[] = {
        {"character outside the alphabet", "aGVsbG8*", 100},
        {"cut in the middle of a group", "aGVsbG8", 100},
        {"data after the padding", "aGk=aGk=", 100},
        {"padding in the wrong place", "a===", 100},
        {"larger than offered", to_base64("hello"), 4},
        {"larger than offered after a big prefix", to_base64(bytes), 1000},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(save_received_file(dir.path(), "bad.txt", b.base64, b.limit, &name, &path, &error)) << b.what;
        EXPECT_FALSE(error.empty()) << b.what;
    }
    // The whole directory is compared, so a leftover under a temporary name fails the test just as
    // bad.txt would.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"all.bin"});
    // Zero bytes do not exceed a limit of zero: an empty file is a valid transfer and must be
    // created.
    EXPECT_TRUE(save_received_file(dir.path(), "empty", "", 0, &name, &path, &error)) << error;
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(ReceivedFileSave, StreamedChunksMayEndAnywhere) {
    test::TempDir dir;
    std::string text = to_base64("The quick brown fox jumps over the lazy dog!");
    // None of these steps is a multiple of four, so chunks end inside base64 groups and the writer
    // has to carry the rest over to the next call. The text has 60 characters, so a step of 7 also
    // ends with a shorter chunk.
    for (std::size_t step : {1u, 2u, 3u, 5u, 7u}) {
        ReceivedFileWriter w;
        std::string error;
        ASSERT_TRUE(w.open(dir.path(), "fox.txt", 100, &error)) << error;
        for (std::size_t at = 0; at < text.size(); at += step)
            ASSERT_TRUE(w.write_base64(std::string_view(text).substr(at, step), &error)) << error;
        ASSERT_TRUE(w.finish(&error)) << error;
        // Read through saved_path() because the rounds share one directory, where fox.txt is
        // already taken after the first.
        EXPECT_EQ(read_file(w.saved_path()), "The quick brown fox jumps over the lazy dog!") << step;
    }
    {
        ReceivedFileWriter dropped;  // a writer that never finished removes its file
        std::string error;
        ASSERT_TRUE(dropped.open(dir.path(), "partial.txt", 100, &error));
        // Eight characters are two whole groups, "hello " with its space, so the data is well
        // formed and only finish is lacking.
        ASSERT_TRUE(dropped.write_base64("aGVsbG8g", &error));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "partial.txt"));
}

// ---- bookkeeping ----

TEST(TransferBookkeeping, OnlyAcceptedOffersAreTakenAndEntriesAreClaimedOnce) {
    AcceptedOffers accepted;
    EXPECT_FALSE(accepted.take("bob", {"a.txt"}));
    accepted.accept("bob", {{"a.txt", 10}});
    accepted.accept("bob", {{"b.txt", 20}, {"b.txt", 30}});
    // count gives offers, not files: two offers are open here, although they name three files.
    EXPECT_EQ(accepted.count("bob"), 2u);
    EXPECT_EQ(accepted.count("eve"), 0u);
    EXPECT_FALSE(accepted.take("eve", {"a.txt"}));

    // The data of the second offer may come first: it is matched by its names.
    auto second = accepted.take("bob", {"b.txt", "b.txt"});
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 2u);
    // Equal names are claimed in the order they were offered, 20 before 30, and a third claim
    // finds nothing left.
    EXPECT_EQ(claim_offered_entry(*second, "b.txt"), 20);
    EXPECT_EQ(claim_offered_entry(*second, "b.txt"), 30);
    EXPECT_EQ(claim_offered_entry(*second, "b.txt"), std::nullopt);
    // Names that fit no offer take the oldest, whose entries then refuse them.
    auto first = accepted.take("bob", {"other.txt"});
    ASSERT_TRUE(first);
    // A refused claim uses nothing up, so a.txt can still be claimed with its size of 10 right
    // after.
    EXPECT_EQ(claim_offered_entry(*first, "other.txt"), std::nullopt);
    EXPECT_EQ(claim_offered_entry(*first, "a.txt"), 10);
    // Taking an offer removes it, even when the names did not fit, so the same names cannot be
    // used for a second transfer.
    EXPECT_FALSE(accepted.take("bob", {"a.txt"}));
    EXPECT_EQ(accepted.count("bob"), 0u);
}

TEST(TransferBookkeeping, PendingOffersAreUsedOnce) {
    PendingOffers pending;
    std::string id = new_client_transfer_id();
    // The pattern is that of a random UUID, version 4: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_NE(id, new_client_transfer_id());
    // Two files with the same name from different folders are kept as full paths and in order.
    pending.add(id, {"/a/x.txt", "/b/x.txt"});
    // An unknown id gives an empty list and leaves the stored offer in place, as the next line
    // shows.
    EXPECT_EQ(pending.take("server-id"), std::vector<fs::path>{});
    EXPECT_EQ(pending.take(id), (std::vector<fs::path>{"/a/x.txt", "/b/x.txt"}));
    EXPECT_EQ(pending.take(id), std::vector<fs::path>{});  // declined or accepted before: nothing left
}

TEST(TransferBookkeeping, HistoryRecordsInOrderWithLocalTime) {
    TransferHistory history;
    // A fixed moment keeps the fraction predictable. The patterns below check only the form of
    // date and hour, because local time depends on the zone of the machine.
    auto t = std::chrono::system_clock::time_point{} + std::chrono::seconds(1700000000);
    history.add("sent", "bob", "x.txt", "/a/x.txt", "sent", t + std::chrono::microseconds(123456));
    history.add("received", "bob", "y.txt", "", "ok", t);
    // Path and status are left out here to check their defaults, an empty path and "ok".
    history.add("received", "eve", "z.txt");
    ASSERT_EQ(history.records().size(), 3u);
    const auto& r = history.records();
    EXPECT_TRUE(std::regex_match(r[0].time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123456)"))) << r[0].time;
    // A time on the whole second is written without a fraction. regex_match has to cover the
    // entire text, so a trailing ".000000" would fail.
    EXPECT_TRUE(std::regex_match(r[1].time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << r[1].time;
    EXPECT_EQ(r[0].direction + r[0].user + r[0].filename + r[0].path + r[0].status, "sentbobx.txt/a/x.txtsent");
    EXPECT_EQ(r[2].status, "ok");
    EXPECT_EQ(r[2].path, "");
}

// ---- texts ----

TEST(TransferTexts, PromptForOneAndForSeveralFiles) {
    EXPECT_EQ(offer_prompt_text("bob", {{"a.pdf", 0}}),
              "bob wants to send you a file:\n\na.pdf (0 bytes)\n\nDo you want to accept?");
    // 1536 / 1024 is 1.5. 1048575 is one byte short of a megabyte, so it stays in KB and rounds to
    // 1024.0, while the sum of 1050111 bytes passes the step and shows as 1.0 MB.
    EXPECT_EQ(offer_prompt_text("bob", {{"a.pdf", 1536}, {"b", 1048575}}),
              "bob wants to send you 2 files (1.0 MB total):\n\n  a.pdf (1.5 KB)\n  b (1024.0 KB)\n\nDo you want "
              "to accept?");
    // Only 50 files are listed and the rest are summed up in one line, but the total still covers
    // all 52: 52 * 1024 bytes are 52.0 KB.
    std::vector<OfferedFileInfo> many(52, {"f", 1024});
    std::string text = offer_prompt_text("bob", many);
    EXPECT_EQ(text.substr(0, 40), "bob wants to send you 52 files (52.0 KB ");
    // Two line breaks follow the heading, 50 end the listed files and two follow the "more" line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 50);
    EXPECT_NE(text.find("  f (1.0 KB)\n  \u2026 and 2 more\n\nDo you"), std::string::npos) << text;
    // Offered sizes whose sum passes 64 bits: the total stays the largest, never negative.
    text = offer_prompt_text("bob", {{"a", INT64_MAX}, {"b", INT64_MAX}, {"c", 1}});
    // 35 is the 31 characters up to the bracket plus the four of " tot". Plain signed addition of
    // these sizes would overflow, which is undefined in C++, so the sum has to stop at the largest
    // value.
    EXPECT_EQ(text.substr(0, 35 + format_size(INT64_MAX).size()),
              "bob wants to send you 3 files (" + format_size(INT64_MAX) + " tot")
        << text;
}

TEST(TransferTexts, PromptShowsHiddenCharacters) {
    // U+202E makes the text after it run right to left, so the first name would look like
    // "invoiceexe.txt" on screen. Direction marks are therefore spelled out as code points, and
    // control bytes become their visible symbols, 0x01 turning into U+2401. A tab is left as it
    // is.
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"invoice\xE2\x80\xAEtxt.exe", "invoice<U+202E>txt.exe"},
        {"a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD" "b", "a<U+202A><U+202B><U+202C><U+202D>b"},
        {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xE2\x80\x8E\xD8\x9C", "<U+2066>x<U+2069><U+200F><U+200E><U+061C>"},
        {"tab\there\x01", "tab\there\xE2\x90\x81"},
        {"nul\0x"s, "nul\xE2\x90\x80x"},
        {"\xE2\x80\x94 dash", "\xE2\x80\x94 dash"},  // an ordinary character of the same block stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(offer_prompt_text("bob", {{c.name, 1}}),
                  "bob wants to send you a file:\n\n" + c.shown + " (1 bytes)\n\nDo you want to accept?")
            << c.name;
    // The sender's name comes from the peer as well and gets the same treatment as file names.
    EXPECT_EQ(offer_prompt_text("e\xE2\x80\xAEve", {{"a", 1}}).substr(0, 13), "e<U+202E>ve w");
}

// ---- opening ----

TEST(TransferOpen, ProgramsAndScriptsAreNeverOpened) {
    test::TempDir dir;
    // Four things each block opening: the extension in any letter case, the same extension hidden
    // behind trailing dots or blanks, the execute bit, and the first bytes of the content. The s
    // suffix on the "MZ" content keeps its final zero byte, which a plain literal would lose.
    struct Case {
        std::string name, content;
        bool exec;
        bool opens;
    } cases[] = {
        {"photo.jpg", "\xFF\xD8\xFF", false, true},
        {"notes.txt", "hello", false, true},
        {"empty", "", false, true},
        {"run.desktop", "[Desktop Entry]", false, false},
        {"install.sh", "echo", false, false},
        {"setup.EXE", "x", false, false},
        {"go.bat", "x", false, false},
        {"page.js", "x", false, false},
        {"tool.jar", "x", false, false},
        {"App.AppImage", "x", false, false},
        {"trail.sh. ", "x", false, false},
        {"twin.jar\xC2\xA0", "x", false, false},
        {"twin.sh\xE3\x80\x80", "x", false, false},
        {"plain.txt", "x", true, false},
        {"script", "#!/bin/sh\n", false, false},
        {"prog", "\x7f" "ELF\x02", false, false},
        {"win.dat", "MZ\x90\x00"s, false, false},
    };
    for (const auto& c : cases) {
        auto p = dir.write(c.name, c.content);
        // perm_options::add keeps the existing bits. Without it the file would be left with the
        // execute bit alone and could not be read.
        if (c.exec) fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
        EXPECT_EQ(may_auto_open(p), c.opens) << c.name;
    }
    fs::create_directory(dir.path() / "folder");
    EXPECT_FALSE(may_auto_open(dir.path() / "folder"));
    // notes.txt itself may be opened, so the refusal comes from the link and not from what it
    // points to.
    fs::create_symlink(dir.path() / "notes.txt", dir.path() / "link.txt");
    EXPECT_FALSE(may_auto_open(dir.path() / "link.txt"));
    EXPECT_FALSE(may_auto_open(dir.path() / "missing.txt"));
}

TEST(TransferOpen, WindowButtonsFollowThePath) {
    test::TempDir dir;
    auto file = dir.write("a.txt", "x");
    auto gone = dir.write("gone.txt", "x");
    fs::remove(gone);
    // Blanks around a path are ignored, and a directory counts as its own folder. When the file is
    // gone both buttons are off, although its folder still exists.
    struct Case {
        std::string path;
        bool open_file, open_folder;
        std::optional<fs::path> folder;
    } cases[] = {
        {file.string(), true, true, dir.path()},
        {"  " + file.string() + " ", true, true, dir.path()},
        {dir.path().string(), false, true, dir.path()},
        {gone.string(), false, false, std::nullopt},
        {"", false, false, std::nullopt},
        {"   ", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both functions read the same path and must agree: in these cases folder_to_open gives a
        // folder exactly when open_folder is true.
        auto state = transfer_open_state(c.path);
        EXPECT_EQ(state.open_file, c.open_file) << c.path;
        EXPECT_EQ(state.open_folder, c.open_folder) << c.path;
        EXPECT_EQ(folder_to_open(c.path), c.folder) << c.path;
    }
}

}  // namespace
}  // namespace pellix
