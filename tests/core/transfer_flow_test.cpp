/*
 * Tests the file transfer flow from both sides with its services replaced by a recorder, and the
 * functions that write file data to the connection and to disk. For receiving, an offer raises a
 * prompt, the answer goes to the server, and file_data is saved only against an accepted offer.
 * For sending, an offer keeps the chosen paths under an id until the other side's acceptance hands
 * them to a worker. Messages are passed to the flow directly, so the tests decide the order of
 * events; files go to temporary directories.
 */
#include "ui/transfer/transfer_flow.h"

#include "protocol/messages.h"
#include "ui/transfer/received_files.h"
#include "ui/transfer/streamed_files.h"
#include "support/http_test_server.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <set>
#include <sstream>

namespace pellix {
namespace {

using test::read_file;

namespace fs = std::filesystem;

// Records everything the flow does to the windows, the session and the disk.
struct Recorder {
    test::TempDir home;
    // Not created here: apart from the test that makes it first, the flow has to create the folder
    // when it saves.
    fs::path received = home.path() / "Documents" / "PellixMessenger" / "files";
    // The users with an open chat window. For others the flow cannot write a chat line and has to
    // use a notification, a box or nothing.
    std::set<std::string> chats{"bob"};
    std::vector<Json> sent;
    // When false, a message is refused and not recorded, so "sent" holds what really went out.
    bool send_ok = true;
    std::vector<std::string> events;  // "system bob: ...", "error bob: ...", "sound x", ...
    // The answer callbacks, unanswered until a test calls one with true or false. The entry at the
    // same index in prompt_texts is the question that goes with it.
    std::vector<std::function<void(bool)>> prompts;
    std::vector<std::string> prompt_texts;
    std::vector<fs::path> opened;
    struct Sending {
        std::vector<fs::path> paths;
        std::string transfer_id, to;
    };
    std::vector<Sending> sending;
    bool auto_open = true;

    // The callbacks capture this, so the recorder must outlive the flow, and each test declares it
    // first. They read chats, send_ok and auto_open at the time of the call, so a test can change
    // these after the flow has been built.
    TransferServices services() {
        TransferServices s;
        s.send = [this](const Json& m) {
            if (send_ok) sent.push_back(m);
            return send_ok;
        };
        s.has_chat = [this](const std::string& u) { return chats.count(u) > 0; };
        s.system_line = [this](const std::string& u, const std::string& t) { events.push_back("system " + u + ": " + t); };
        s.error_line = [this](const std::string& u, const std::string& t) { events.push_back("error " + u + ": " + t); };
        s.play_sound = [this](const std::string& n) { events.push_back("sound " + n); };
        s.notify = [this](const std::string& title, const std::string& t) { events.push_back("notify " + title + ": " + t); };
        // The flag decides the prefix. "error box" and "info box" come from here, while a plain
        // "box" comes from error_box below, so the events tell the two services apart.
        s.notice = [this](const std::string& title, const std::string& t, bool error) {
            events.push_back(std::string(error ? "error box " : "info box ") + title + ": " + t);
        };
        s.error_box = [this](const std::string& title, const std::string& t) { events.push_back("box " + title + ": " + t); };
        s.ask = [this](const std::string&, const std::string&, const std::string& text, std::function<void(bool)> a) {
            prompt_texts.push_back(text);
            prompts.push_back(std::move(a));
        };
        s.open = [this](const fs::path& p) { opened.push_back(p); };
        // Just notes what a worker would be given. No file is read, and a test that wants a
        // worker's result calls the flow's handler itself.
        s.start_sending = [this](std::vector<fs::path> p, std::string id, std::string to) {
            sending.push_back({std::move(p), std::move(id), std::move(to)});
        };
        s.received_dir = [this] { return received; };
        s.auto_open = [this] { return auto_open; };
        s.console = [this](const std::string& t) { events.push_back("console " + t); };
        return s;
    }
};

Json offer(const std::string& from, const std::string& id, std::vector<std::pair<std::string, int>> files) {
    // Starting from an explicit array keeps "files" an empty array and not null when no files are
    // passed.
    Json list = Json::array();
    for (auto& [name, size] : files) list.push_back({{"filename", name}, {"size", size}});
    return {{"action", "file_offer"}, {"from", from}, {"files", list}, {"transfer_id", id}};
}

// The second string of each pair is the Base64 text as it stands in the line, so a test can also
// pass text that does not decode.
Json data(const std::string& from, std::vector<std::pair<std::string, std::string>> files) {
    Json list = Json::array();
    for (auto& [name, b64] : files) list.push_back({{"filename", name}, {"data", b64}});
    return {{"action", "file_data"}, {"from", from}, {"files", list}};
}

// Without a client_id the member is left out, which is a different message from one with an empty
// string; both forms are used below. The file list names a.txt whatever was offered.
Json answer(const char* action, const std::string& id, const std::string& to, std::optional<std::string> client_id) {
    Json m = {{"action", action}, {"transfer_id", id}, {"to", to}, {"files", {{{"filename", "a.txt"}}}}};
    if (client_id) m["client_transfer_id"] = *client_id;
    return m;
}

// ---- receiving ----

TEST(TransferFlowReceive, PromptAnswersAndTheirLines) {
    struct Case {
        bool yes;
        bool send_ok;
        std::string action;
        std::vector<std::string> events;
        std::size_t accepted;
    } cases[] = {
        {true, true, "file_accept", {"sound file_receive.wav", "system bob: Accepting 2 file(s): a.txt, b.txt..."}, 1},
        {false, true, "file_decline", {"sound file_receive.wav", "system bob: Declined 2 file(s) from bob"}, 0},
        {true, false, "", {"sound file_receive.wav", "console Failed to accept the file offer from bob."}, 0},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.send_ok = c.send_ok;
        TransferFlow flow(r.services());
        // 1536 bytes are 1.5 * 1024 and shown as 1.5 KB. The second file is empty, so the total is
        // the same, and its own size is given in bytes.
        ASSERT_TRUE(flow.dispatch("file_offer", offer("bob", "srv-1", {{"a.txt", 1536}, {"b.txt", 0}})));
        ASSERT_EQ(r.prompts.size(), 1u);
        EXPECT_EQ(r.prompt_texts[0],
                  "bob wants to send you 2 files (1.5 KB total):\n\n  a.txt (1.5 KB)\n  b.txt (0 bytes)\n\nDo you want "
                  "to accept?");
        EXPECT_TRUE(r.sent.empty());  // nothing is answered before the user does
        r.prompts[0](c.yes);
        if (c.send_ok) {
            ASSERT_EQ(r.sent.size(), 1u);
            EXPECT_EQ(r.sent[0], (Json{{"action", c.action}, {"transfer_id", "srv-1"}}));
        }
        EXPECT_EQ(r.events, c.events);
        // An acceptance that could not be sent must not count. Otherwise a later file_data from
        // bob would be saved although the server never heard a yes.
        EXPECT_EQ(flow.accepted_offers.count("bob"), c.accepted);
    }
}

// An offer with a file that has no name cannot be shown or saved: it is
// declined at once, never left without an answer.
TEST(TransferFlowReceive, AnOfferWithAnUnnamedFileIsDeclined) {
    Recorder r;
    TransferFlow flow(r.services());
    Json unnamed = offer("bob", "t9", {{"a.txt", 1}});
    // The first entry is in order, so one unnamed entry is enough to have the whole offer
    // declined.
    unnamed["files"].push_back({{"size", 3}});
    flow.on_file_offer(unnamed);
    EXPECT_TRUE(r.prompts.empty());
    EXPECT_EQ(r.sent, std::vector<Json>{msg::file_decline("t9")});
    EXPECT_EQ(r.events, std::vector<std::string>{
                            "console A file offer that could not be read (a file without a name) was declined."});
}

// A second offer under a transfer id whose prompt still waits is declined
// at once; the waiting prompt is answered as usual, and afterwards the id
// may be offered again.
TEST(TransferFlowReceive, ASecondOfferUnderAWaitingIdIsDeclined) {
    Recorder r;
    TransferFlow flow(r.services());
    flow.on_file_offer(offer("bob", "t1", {{"a.txt", 1}}));
    // It has the same id but another file. Were it to take the place of the first, the user's yes
    // to a.txt would become a yes to evil.sh.
    flow.on_file_offer(offer("bob", "t1", {{"evil.sh", 1}}));
    ASSERT_EQ(r.prompts.size(), 1u);
    EXPECT_EQ(r.sent, std::vector<Json>{msg::file_decline("t1")});
    r.prompts[0](true);
    // The answer still goes out for the first offer, and it frees the id: the third offer below
    // raises a new prompt.
    EXPECT_EQ(r.sent.back(), msg::file_accept("t1"));
    flow.on_file_offer(offer("bob", "t1", {{"b.txt", 1}}));
    EXPECT_EQ(r.prompts.size(), 2u);
}

TEST(TransferFlowReceive, SavesOnlyAcceptedDataUnderFreeNames) {
    Recorder r;
    TransferFlow flow(r.services());
    fs::create_directories(r.received);
    // With report.pdf and report (1).pdf taken, the next free name is report (2).pdf. Existing
    // files are never to be overwritten.
    std::ofstream(r.received / "report.pdf") << "old";
    std::ofstream(r.received / "report (1).pdf") << "old";

    // No accepted offer: nothing is saved, shown or opened.
    flow.on_file_data(data("bob", {{"report.pdf", "aGVsbG8="}}));
    EXPECT_EQ(std::distance(fs::directory_iterator(r.received), fs::directory_iterator()), 2);
    EXPECT_TRUE(r.opened.empty());

    // Two accepted offers: two file_data are saved, a third is dropped.
    for (const char* id : {"t1", "t2"}) {
        flow.on_file_offer(offer("bob", id, {{"report.pdf", 5}}));
        // back() is the prompt this offer has just raised, so both offers are accepted and bob has
        // two to use up.
        r.prompts.back()(true);
    }
    r.events.clear();
    // The text decodes to "hello", five bytes, just the size offered. This uses up the first
    // accepted offer.
    flow.on_file_data(data("bob", {{"report.pdf", "aGVsbG8="}}));
    EXPECT_EQ(r.events, (std::vector<std::string>{"sound file_receive.wav",
                                                  "system bob: 1 file(s) received and saved: report (2).pdf"}));
    EXPECT_EQ(read_file(r.received / "report (2).pdf"), "hello");
    ASSERT_EQ(flow.transfer_history.records().size(), 1u);
    const auto& rec = flow.transfer_history.records()[0];
    // The five fields are joined into one string so that a failure shows the whole record. The
    // history keeps the name the file was saved under, not the one offered.
    EXPECT_EQ(rec.direction + "|" + rec.user + "|" + rec.filename + "|" + rec.path + "|" + rec.status,
              "received|bob|report (2).pdf|" + (r.received / "report (2).pdf").string() + "|received");
    EXPECT_EQ(r.opened, std::vector<fs::path>{r.received / "report (2).pdf"});

    r.chats.clear();  // without a chat window: a desktop notification
    r.events.clear();
    // Uses up the second offer and saves report (3).pdf. The missing chat window changes how the
    // user is told, not whether the file is saved.
    flow.on_file_data(data("bob", {{"report.pdf", "aGVsbG8="}}));
    EXPECT_EQ(r.events, (std::vector<std::string>{"sound file_receive.wav", "notify Files Received: bob sent you 1 file(s)"}));
    flow.on_file_data(data("bob", {{"report.pdf", "aGVsbG8="}}));
    // The next free name would have been report (4).pdf. Its absence, with the history still at
    // two records, shows that the third line was dropped.
    EXPECT_FALSE(fs::exists(r.received / "report (4).pdf"));
    EXPECT_EQ(flow.transfer_history.records().size(), 2u);
}

TEST(TransferFlowReceive, BadEntriesAreReportedAndTheOthersSaved) {
    for (bool auto_open : {true, false}) {
        Recorder r;
        r.auto_open = auto_open;
        TransferFlow flow(r.services());
        // The offered size is an upper limit. run.sh arrives with 2 bytes of 3 and c.txt with 2 of
        // 5, and both are saved; "big" arrives with 5 bytes of 2 and is refused.
        flow.on_file_offer(offer("bob", "t", {{"a.txt", 5}, {"b.txt", 5}, {"c.txt", 5}, {"run.sh", 3}, {"big", 2}}));
        r.prompts.back()(true);
        r.events.clear();
        // One line mixes good and bad entries. The refused "../../c.txt" must not use up the place
        // of c.txt, whose own entry comes right after it and is still saved.
        flow.on_file_data(data("bob", {{"a.txt", "aGVsbG8="},
                                       {"b.txt", "not base64!"},
                                       {"../../c.txt", "aGk="},  // the folders go, the offered name does not match
                                       {"c.txt", "aGk="},
                                       {"run.sh", "bHM="},
                                       {"big", "aGVsbG8="},
                                       {"extra.txt", "aGk="}}));
        std::vector<std::string> expected = {
            "sound file_error.wav",
            "error bob: Failed to save file 'b.txt': the data is not valid Base64",
            "sound file_error.wav",
            "error bob: Failed to save file '../../c.txt': the file was not part of the accepted offer",
            "sound file_error.wav",
            "error bob: Failed to save file 'big': the file is larger than offered",
            "sound file_error.wav",
            "error bob: Failed to save file 'extra.txt': the file was not part of the accepted offer",
            "sound file_receive.wav",
            "system bob: 3 file(s) received and saved: a.txt, c.txt, run.sh",
        };
        // run.sh is saved like the others but not opened. The line that explains this makes sense
        // only when files are opened automatically, so it is missing otherwise.
        if (auto_open) expected.push_back("system bob: Not opened automatically (a program or script): run.sh");
        EXPECT_EQ(r.events, expected);
        std::vector<fs::path> opened;
        if (auto_open) opened = {r.received / "a.txt", r.received / "c.txt"};
        EXPECT_EQ(r.opened, opened);
        EXPECT_FALSE(fs::exists(r.received / "b.txt"));
        EXPECT_FALSE(fs::exists(r.received / "big"));
        EXPECT_EQ(read_file(r.received / "c.txt"), "hi");
    }
}

// An entry without its data (or name) is reported like any bad entry, and
// the others of the line are still saved.
TEST(TransferFlowReceive, AnEntryWithoutDataIsReported) {
    Recorder r;
    TransferFlow flow(r.services());
    flow.on_file_offer(offer("bob", "t", {{"a.txt", 2}, {"b.txt", 2}}));
    r.prompts.back()(true);
    r.events.clear();
    Json line = data("bob", {{"a.txt", "aGk="}});
    // Adds an entry for b.txt, which was offered, so the missing data is the one reason to refuse
    // it.
    line["files"].push_back({{"filename", "b.txt"}});
    flow.on_file_data(line);
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "sound file_error.wav",
                            "error bob: Failed to save file 'b.txt': the entry has no file name or no data",
                            "sound file_receive.wav", "system bob: 1 file(s) received and saved: a.txt"}));
    EXPECT_EQ(read_file(r.received / "a.txt"), "hi");
}

// A program offered under a name that ends in an invisible character is
// saved under its plain name and never opened; a harmless file so named is
// opened under exactly the name it was saved as.
TEST(TransferFlowReceive, DisguisedProgramsAreSavedAsWhatTheyAreAndNeverOpened) {
    // The UTF-8 bytes of four characters that look like nothing at the end of a name: no-break
    // space, ideographic space, line separator and zero width space.
    for (const std::string tail : {"\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\x8B"}) {
        SCOPED_TRACE(tail);
        Recorder r;
        TransferFlow flow(r.services());
        flow.on_file_offer(offer("eve", "t", {{"evil.jar", 2}, {"evil.jar" + tail, 2}, {"notes.txt" + tail, 2}}));
        r.prompts.back()(true);
        flow.on_file_data(data("eve", {{"evil.jar", "aGk="}, {"evil.jar" + tail, "aGk="}, {"notes.txt" + tail, "aGk="}}));
        EXPECT_TRUE(fs::exists(r.received / "evil.jar"));
        // With the tail removed, the second program has the same name as the first and gets the
        // next free one. A name kept with its tail would end in something other than .jar and so
        // could pass for a harmless file.
        EXPECT_TRUE(fs::exists(r.received / "evil (1).jar"));
        EXPECT_EQ(r.opened, std::vector<fs::path>{r.received / "notes.txt"});
        EXPECT_EQ(std::distance(fs::directory_iterator(r.received), fs::directory_iterator()), 3);
    }
}

// The entries of a streamed line are counted against the accepted offer as
// they arrive: repeating an offered name writes no more copies of it to disk
// than the offer holds.
TEST(TransferFlowReceive, StreamedEntriesBeyondTheOfferAreNeverWritten) {
    test::TempDir home;
    const fs::path dir = home.path() / "files";
    auto offers = std::make_shared<AcceptedOffers>();
    // The offer holds a.txt twice on purpose: each place in it is worth one file, also when names
    // repeat.
    offers->accept("bob", {{"a.txt", 2}, {"a.txt", 2}, {"b.txt", 2}});
    StreamedFiles streamed(offers, dir);
    // Entries 0 and 1 take the two places for a.txt, and entries 2 to 49 find none left. b.txt at
    // index 50 still has its own place, so the folder holds 2 + 1 = 3 files.
    for (std::size_t i = 0; i < 50; ++i) {
        streamed.begin(i, "bob", "a.txt");
        streamed.data("aGk=");
        streamed.end();
    }
    streamed.begin(50, "bob", "b.txt");
    streamed.data("aGk=");
    streamed.end();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    for (std::size_t i : {0u, 1u, 50u}) EXPECT_TRUE(streamed.take(i)->part) << i;
    // A refused entry can still be taken: it has no part on disk but carries the reason, which the
    // caller can then report.
    auto refused = streamed.take(2);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->part);
    EXPECT_EQ(refused->error, "the file was not part of the accepted offer");
}

// A file_data of many entries nobody offered: the first few are reported
// one by one, the rest in one line, and the offered file is still saved.
TEST(TransferFlowReceive, ManyBadEntriesAreCountedInOneLine) {
    Recorder r;
    TransferFlow flow(r.services());
    flow.on_file_offer(offer("bob", "t", {{"a.txt", 5}}));
    r.prompts.back()(true);
    r.events.clear();
    // The good entry comes after 20000 bad ones, so it is saved only if the failures do not end
    // the work on the line.
    std::vector<std::pair<std::string, std::string>> entries(20000, {"x.txt", "aGk="});
    entries.push_back({"a.txt", "aGVsbG8="});
    flow.on_file_data(data("bob", entries));
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back("sound file_error.wav");
        expected.push_back("error bob: Failed to save file 'x.txt': the file was not part of the accepted offer");
    }
    // Five failures are reported one by one, and 20000 - 5 = 19995 are left for the summary, which
    // comes without a sound.
    expected.push_back("error bob: Failed to save 19995 more file(s).");
    expected.push_back("sound file_receive.wav");
    expected.push_back("system bob: 1 file(s) received and saved: a.txt");
    EXPECT_EQ(r.events, expected);
    EXPECT_EQ(read_file(r.received / "a.txt"), "hello");
}

// With a chat window the news becomes a line in it, without one a box. A message that lacks "to"
// has no chat to go to, and a missing reason is shown as "Unknown error".
TEST(TransferFlowReceive, RefusedOfferAndDeclineFallBackToBoxes) {
    struct Case {
        Json message;
        bool chat;
        std::vector<std::string> events;
    } cases[] = {
        {{{"action", "file_offer_failed"}, {"to", "bob"}, {"reason", "Too large"}},
         true,
         {"sound file_error.wav", "error bob: File transfer failed: Too large"}},
        {{{"action", "file_offer_failed"}},
         false,
         {"sound file_error.wav", "error box File Transfer Error: File transfer failed: Unknown error"}},
        {answer("file_declined", "s", "bob", std::nullopt),
         true,
         {"sound file_error.wav", "system bob: bob declined your file(s): a.txt"}},
        {answer("file_declined", "s", "bob", std::nullopt),
         false,
         {"sound file_error.wav", "info box File Declined: bob declined your file(s): a.txt"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        if (!c.chat) r.chats.clear();
        TransferFlow flow(r.services());
        flow.dispatch(c.message["action"].get<std::string>(), c.message);
        EXPECT_EQ(r.events, c.events) << c.message.dump();
    }
}

// ---- sending ----

TEST(TransferFlowSend, OfferAcceptanceAndDeclineByClientTransferId) {
    Recorder r;
    TransferFlow flow(r.services());
    // Two files with the same name from different folders. A name is therefore not enough to find
    // a path again, and the order of the list has to be kept through to the worker.
    auto a = r.home.write("one/a.txt", "12345");
    auto b = r.home.write("two/a.txt", "");
    // The unreadable file in the middle gets its own error box, and the offer goes out with the
    // other two.
    flow.send_files("bob", {a, r.home.path() / "missing.txt", b});
    ASSERT_EQ(r.sent.size(), 1u);
    const Json& line = r.sent[0];
    // The flow makes up this id for the offer, so the test has to read it from the line that was
    // sent.
    std::string id = line["transfer_id"];
    EXPECT_EQ(line, msg::file_offer("bob", {{"a.txt", 5}, {"a.txt", 0}}, id));
    // rfind() with position 0 tests for a prefix. What follows it is the reason for the failure,
    // whose wording the test leaves open.
    EXPECT_EQ(r.events[0].rfind("box File Error: Cannot read file 'missing.txt': ", 0), 0u) << r.events[0];
    EXPECT_EQ(r.events[1], "system bob: Sending file offer (2 file(s)): a.txt, a.txt...");

    // Matched by the client's id although the server's differs; the worker
    // gets the server's id.
    flow.on_file_accepted(answer("file_accepted", "srv-9", "bob", id));
    ASSERT_EQ(r.sending.size(), 1u);
    EXPECT_EQ(r.sending[0].paths, (std::vector<fs::path>{a, b}));
    EXPECT_EQ(r.sending[0].transfer_id, "srv-9");
    EXPECT_EQ(r.sending[0].to, "bob");
    r.events.clear();
    // The first acceptance took the paths away, so the same message again starts no second sending
    // and is reported as an error.
    flow.on_file_accepted(answer("file_accepted", "srv-9", "bob", id));
    EXPECT_EQ(r.events, std::vector<std::string>{"error bob: File transfer error: files no longer available."});

    // Declined: the entry goes; a late acceptance finds nothing. Without a
    // client id the server's id is the key.
    flow.send_files("bob", {a});
    std::string id2 = r.sent.back()["transfer_id"];
    // The empty client id is treated like a missing one, and the entry is found under transfer_id.
    // The acceptance below leaves the member out altogether and is looked up in the same way.
    flow.on_file_declined(answer("file_declined", id2, "bob", ""));
    EXPECT_FALSE(flow.pending_file_paths.contains(id2));
    flow.on_file_accepted(answer("file_accepted", id2, "bob", std::nullopt));
    EXPECT_EQ(r.sending.size(), 1u);
    EXPECT_EQ(r.events.back(), "error bob: File transfer error: files no longer available.");

    // Nothing readable chosen: nothing is sent, no chat line.
    r.events.clear();
    std::size_t lines = r.sent.size();
    flow.send_files("bob", {r.home.path() / "gone"});
    EXPECT_EQ(r.sent.size(), lines);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].rfind("box File Error", 0), 0u);
}

TEST(TransferFlowSend, WorkerResultsAreRecordedAndAnnounced) {
    Recorder r;
    TransferFlow flow(r.services());
    // Names and paths are paired by position, so two files called x.txt still get their own paths
    // in the history.
    flow._on_files_sent("bob", {"x.txt", "x.txt"}, {"/one/x.txt", "/two/x.txt"});
    flow._on_file_send_error("bob", "disk on fire");
    // There is no chat with eve, so the sound is played but the text appears nowhere, not even in
    // a box.
    flow._on_file_send_error("eve", "not shown");
    EXPECT_EQ(r.events, (std::vector<std::string>{"sound file_send.wav", "system bob: 2 file(s) sent: x.txt, x.txt",
                                                  "sound file_error.wav", "error bob: Failed to send file(s): disk on fire",
                                                  "sound file_error.wav"}));
    const auto& h = flow.transfer_history.records();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].path, "/one/x.txt");
    EXPECT_EQ(h[1].path, "/two/x.txt");
    EXPECT_EQ(h[1].direction + h[1].user + h[1].status, "sentbobsent");
}

// The parts a worker wrote, as a connection would take them.
struct Parts {
    std::vector<std::string> parts;
    int begun = 0, ended = 0;
    // Set to false, it makes every callback report failure, as a closed connection would.
    bool accept = true;
    LineOut out() {
        // The comma operator counts the call and then returns accept. The callbacks hold this, so
        // the Parts object must live as long as the writer uses them.
        return {[this] { return ++begun, accept; },
                [this](std::string p) {
                    parts.push_back(std::move(p));
                    return accept;
                },
                [this] { return ++ended, accept; }};
    }
    std::string line() const {
        std::string all;
        for (const auto& p : parts) all += p;
        return all;
    }
};

TEST(TransferFlowSend, WorkerWritesOneLineInBoundedParts) {
    test::TempDir dir;
    auto a = dir.write("a.bin", "hello");
    auto b = dir.write("sub/b \"q\" \xC3\xA9.txt", "hi!");
    auto empty = dir.write("empty", "");
    std::string big_bytes(1000000, '\0');
    // Within 256 bytes the values run through every byte once, and i / 256 shifts each such block
    // by one from the block before, so a block lost or written twice changes the result.
    for (std::size_t i = 0; i < big_bytes.size(); ++i) big_bytes[i] = static_cast<char>(i * 7 + i / 256);
    auto big = dir.write("big", big_bytes);
    Parts w;
    std::string error;
    ASSERT_TRUE(send_file_data({a, b, empty, big}, "srv-1", "bob", w.out(), &error)) << error;
    EXPECT_EQ(w.begun, 1);
    EXPECT_EQ(w.ended, 1);
    std::string line = w.line();
    // The last character is the newline that ends the line and is cut off before parsing.
    auto parsed = parse_json(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed);
    // A copy, because the big entry's data is blanked in the parsed value just below and still
    // needed here for decoding.
    auto files = (*parsed)["files"];
    ASSERT_EQ(files.size(), 4u);
    (*parsed)["files"][3]["data"] = "";
    EXPECT_EQ(to_wire_line(*parsed),
              to_wire_line(msg::file_data("srv-1", "bob",
                                          {{"a.bin", "aGVsbG8="}, {"b \"q\" \xC3\xA9.txt", "aGkh"}, {"empty", ""}, {"big", ""}})));
    EXPECT_EQ(line.back(), '\n');
    // The big file decodes to its bytes and came in parts of bounded size.
    test::TempDir out;
    std::string saved;
    // The size limit passed is exactly the file's size, which must be enough.
    ASSERT_TRUE(save_received_file(out.path(), "big", files[3]["data"].get<std::string>(), 1000000, &saved, nullptr,
                                   &error))
        << error;
    // Compared inside EXPECT_TRUE so that a failure does not print a million bytes, as EXPECT_EQ
    // would try to.
    EXPECT_TRUE(read_file(out.path() / "big") == big_bytes);
    // 1,000,000 bytes become 1,333,336 Base64 characters. At 300 * 1024 = 307,200 characters or
    // fewer per part, these alone need five parts, and the rest of the line comes on top.
    EXPECT_GE(w.parts.size(), 6u);
    for (const auto& p : w.parts) EXPECT_LE(p.size(), 300u * 1024);
}

// More files than the process may hold open at once: they are sent one
// after the other.
TEST(TransferFlowSend, MoreFilesThanMayBeOpenAtOnce) {
    test::TempDir dir;
    std::vector<fs::path> paths;
    for (int i = 0; i < 300; ++i) paths.push_back(dir.write("f" + std::to_string(i), "x"));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    // Only the soft limit is lowered, which lets the process raise it again later without special
    // rights. The minimum leaves an already lower limit as it is.
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 128);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    Parts w;
    std::string error;
    // The result is kept and checked after the limit has been restored, since a failed ASSERT
    // returns at once and would leave the low limit to the tests that follow.
    bool sent = send_file_data(paths, "srv-1", "bob", w.out(), &error);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(sent) << error;
    std::string line = w.line();
    auto parsed = parse_json(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed);
    ASSERT_EQ((*parsed)["files"].size(), 300u);
    EXPECT_EQ((*parsed)["files"][299], (Json{{"filename", "f299"}, {"data", "eA=="}}));
}

TEST(TransferFlowSend, WorkerWritesNothingWhenAFileCannotBeRead) {
    test::TempDir dir;
    // A readable file stands before the bad one, yet begun stays 0. The files are therefore
    // checked before the line is started, as a line cannot be taken back once part of it is sent.
    auto a = dir.write("a.bin", "hello");
    // A folder exists under its path but has no contents to send, so a mere test for existence
    // would let it through.
    fs::create_directory(dir.path() / "folder");
    for (const fs::path& bad : {dir.path() / "gone.txt", dir.path() / "folder"}) {
        Parts w;
        std::string error;
        EXPECT_FALSE(send_file_data({a, bad}, "srv-1", "bob", w.out(), &error)) << bad;
        EXPECT_EQ(w.begun, 0);
        EXPECT_TRUE(w.parts.empty());
        EXPECT_NE(error.find(bad.filename().string()), std::string::npos) << error;
    }
    Parts closed;
    // The file is readable this time, and the failure comes from the connection. It too must
    // return false with a text for the user.
    closed.accept = false;
    std::string error;
    EXPECT_FALSE(send_file_data({a}, "srv-1", "bob", closed.out(), &error));
    EXPECT_FALSE(error.empty());
}

// Fills all three stores first: a pending offer to bob, an accepted offer from him and one history
// record. Ids and acceptances belong to the connection they were made on, so a leftover acceptance
// would let data of the next session be saved without a new prompt.
TEST(TransferFlowSend, NewSessionForgetsOffersButKeepsHistory) {
    Recorder r;
    TransferFlow flow(r.services());
    flow.send_files("bob", {r.home.write("a.txt", "x")});
    std::string id = r.sent.back()["transfer_id"];
    flow.on_file_offer(offer("bob", "t", {{"b.txt", 1}}));
    r.prompts.back()(true);
    flow._on_files_sent("bob", {"a.txt"}, {"/a.txt"});
    flow.new_session();
    EXPECT_FALSE(flow.pending_file_paths.contains(id));
    EXPECT_EQ(flow.accepted_offers.count("bob"), 0u);
    EXPECT_EQ(flow.transfer_history.records().size(), 1u);
}

}  // namespace
}  // namespace pellix
