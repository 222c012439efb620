// A hostile server against the real session path: the scripted test server
// writes each line of the table, then an ordinary message from bob; the
// line goes through the connection, the session reader and the main window
// as in the program. Whatever the line, nothing crashes and the next message
// arrives: on the same session, or, for a line that breaks the stream (not
// JSON, not text, blank), after the reader has reported the connection lost
// and a new connection took its place, as reconnection does.
#include "support/gui_helpers.h"
#include "support/test_server.h"
#include "app/gui_post.h"
#include "app/modal_dialogs.h"
#include "app/session_reader.h"
#include "protocol/connection.h"
#include "ui/main/main_frame.h"

#include <wx/timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// Two threads are at work: reader_ runs the session loop on the connection, and its hooks post the
// messages to the GUI thread, where the test pumps events. The frame is therefore only touched
// from the GUI thread.
class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainFrameHooks hooks;
        hooks.send = [](const Json&) { return true; };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        test::show_and_point(frame_);
        // Boxes raised by the lines (one at a time) are answered as a user
        // would, so the table goes on.
        closer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            // The timer also ticks inside a box's own modal loop, so it can close a box that is
            // holding up the test. The number open is sampled before they are ended; two at once
            // would raise the maximum to 2 and fail the last check.
            boxes_ += ModalDialogs::count();
            max_open_boxes_ = std::max(max_open_boxes_, ModalDialogs::count());
            ModalDialogs::end_all();
        });
        closer_.Start(100);
        connect();
        ASSERT_TRUE(deliver(
            "{\"action\": \"contact_list\", \"contacts\": [{\"user\": \"bob\", \"online\": true, \"blocked\": 0}]}\n"));
    }
    // Opens a client connection, takes the server's handle for its end of it, and starts a reader.
    // On a second call disconnect() must have run first, because assigning to a thread that is
    // still joinable ends the program.
    void connect() {
        connection_ = Connection::open({"localhost", server_.port(), test::ca_file()});
        conn_ = server_.wait_connection();
        // Reset before the reader starts; done afterwards, it could wipe out an end that the new
        // reader had already reported.
        ended_ = false;
        SessionReaderHooks r;
        // The token ties each posted call to guard_. Once the guard is gone, calls still in the
        // queue are dropped and do not reach a destroyed frame.
        r.post = [token = guard_->token()](std::function<void()> fn) { post_to_gui(token, std::move(fn)); };
        r.still_current = [] { return true; };
        r.console = [](const std::string&) {};
        r.warn = [this](const std::string& event, const Json&) {
            if (event == "session_message_failed") ++handler_failures_;
        };
        r.dispatch = [this](const SessionMessage& m) {
            if (m.target == SessionTarget::MainWindow) frame_->on_session_message(m);
        };
        r.on_banned = [] {};
        r.on_server_disconnect = [this] { ended_ = true; };
        // The hooks are moved into the thread's own function object, so they last as long as the
        // loop. The connection is used by reference, so connection_ must not be replaced before
        // the thread has been joined.
        reader_ = std::thread([this, hooks = std::move(r)] { listen_loop(*connection_, hooks); });
    }
    void disconnect() {
        // Closing comes first so that the loop can end; joining a reader still waiting for input
        // would block.
        connection_->close();
        reader_.join();
    }
    // The order matters: the reader is stopped so that nothing new is posted, the guard is dropped
    // so that queued calls do nothing, and only then is the frame destroyed.
    void TearDown() override {
        closer_.Stop();
        disconnect();
        guard_.reset();
        frame_->exiting = true;
        frame_->Destroy();
        test::pump_for(50ms);
    }
    // Writes `bytes`, then a message from bob; true once bob's message has
    // reached his conversation.
    bool deliver(const std::string& bytes, std::chrono::milliseconds limit = 20s) {
        // The counter makes each text unique ("still here 1", "still here 2"), so an earlier
        // message cannot pass for this one.
        std::string text = "still here " + std::to_string(++sent_);
        if (!bytes.empty()) server_.send_raw(conn_, bytes);
        server_.send(conn_, {{"action", "msg"}, {"from", "bob"}, {"msg", text}, {"time", 1}});
        return test::pump_until(
            [&] {
                // The conversation may not exist yet, or may be empty. Comparing the last row
                // shows that the message arrived and that nothing was added after it.
                const ChatHistoryModel* bob = frame_->conversation("bob");
                return bob && !bob->rows().empty() && bob->rows().back().text == text;
            },
            limit);
    }
    // Compares the whole text byte for byte, including embedded NULs, so a shortened or altered
    // message does not match.
    bool any_row(const std::string& text) const {
        const ChatHistoryModel* bob = frame_->conversation("bob");
        if (!bob) return false;
        for (const HistoryRow& row : bob->rows()) {
            if (row.text == text) return true;
        }
        return false;
    }

    test::TestServer server_;
    std::shared_ptr<Connection> connection_;
    int conn_ = -1;
    UserSettings settings_;
    MainFrame* frame_ = nullptr;
    std::unique_ptr<GuiGuard> guard_ = std::make_unique<GuiGuard>();
    std::thread reader_;
    // Atomic, so that it can be set on the reader thread while the GUI thread polls it.
    std::atomic<bool> ended_{false};
    int handler_failures_ = 0;
    wxTimer closer_;
    std::size_t boxes_ = 0, max_open_boxes_ = 0;
    int sent_ = 0;
};

std::string repeat(const std::string& piece, size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST_F(HostileServerTest, NoLineStopsTheSession) {
    // The brackets balance, so the value is well-formed JSON and its depth is the only reason to
    // refuse it.
    const std::string deep = repeat("[", 100000) + repeat("]", 100000);
    std::string contacts = "{\"action\": \"contact_list\", \"contacts\": [{\"user\": \"bob\", \"online\": true, \"blocked\": 0}";
    // Comes after bob, who stays on the list so that later cases can still write to him. That
    // makes 1 + 50,000 contacts, the 50,001 checked below.
    for (int i = 0; i < 50000; ++i) contacts += ", {\"user\": \"u" + std::to_string(i) + "\", \"online\": true, \"blocked\": 0}";
    contacts += "]}\n";
    // Each member name of an object is looked up once: 200,000 of them read
    // in a blink, where comparing each with all before it took minutes.
    std::string wide = "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"wide\", \"time\": 1";
    for (int i = 0; i < 200000; ++i) wide += ", \"k" + std::to_string(i) + "\": 0";
    wide += "}\n";
    std::string failures;
    // Each one ends in a newline, so this is 3,000 separate messages sent in one write.
    for (int i = 0; i < 3000; ++i) failures += "{\"action\": \"msg_failed\", \"to\": \"bob\", \"reason\": \"offline\"}\n";

    // GoesOn: the line is handled or skipped and the same connection carries the next message.
    // Reconnects: the reader gives the connection up.
    enum Outcome { GoesOn, Reconnects };
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
        // Runs after bob's following message has arrived, so the effects of a line handled on the
        // same session are already in the frame. Null means that surviving the line is all that is
        // asked.
        std::function<void()> check;
    } cases[] = {
        {"a blank line", "\n", Reconnects, nullptr},
        {"a line of spaces", "   \r\n", Reconnects, nullptr},
        {"not objects", "[1, 2]\n42\n\"text\"\nnull\ntrue\n", GoesOn, nullptr},
        {"not JSON", "{\"action\": \"msg\", \n", Reconnects, nullptr},
        {"not UTF-8", "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"\xff\xfe\xc0\xaf\", \"time\": 1}\n",
         Reconnects, [&] { EXPECT_FALSE(any_row("\xff\xfe\xc0\xaf")); }},
        {"missing members", "{\"action\": \"msg\"}\n{\"action\": \"contact_status\"}\n{\"action\": \"file_offer\"}\n",
         GoesOn, nullptr},
        {"wrong types",
         "{\"action\": \"msg\", \"from\": 5, \"msg\": [1], \"time\": {}}\n"
         "{\"action\": \"contact_list\", \"contacts\": \"everyone\"}\n"
         "{\"action\": \"contact_status\", \"user\": [\"bob\"], \"online\": \"yes\"}\n"
         "{\"action\": [\"msg\"], \"from\": \"bob\"}\n"
         "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"typed\", \"time\": [1, 2]}\n",
         GoesOn, nullptr},
        {"a lone surrogate", "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"half \\ud83d\", \"time\": 1}\n",
         GoesOn, [&] { EXPECT_TRUE(any_row("half \xEF\xBF\xBD")); }},
        {"a raw NUL", "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"raw " + std::string(1, '\0') + " nul\", \"time\": 1}\n",
         Reconnects, nullptr},
        {"an escaped NUL", "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"a\\u0000b\", \"time\": 1}\n", GoesOn,
         [&] { EXPECT_TRUE(any_row(std::string("a\0b", 3))); }},
        {"100,000-deep nesting", "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"deep\", \"time\": 1, \"x\": " + deep + "}\n",
         Reconnects, nullptr},  // refused before it can exhaust the stack
        {"huge numbers",
         "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"far future\", \"time\": 1e308}\n"
         "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"long\", \"time\": 123456789012345678901234567890}\n"
         "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"negative\", \"time\": -1e300}\n",
         GoesOn, [&] { EXPECT_TRUE(any_row("far future") && any_row("long") && any_row("negative")); }},
        {"a number beyond double", "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"overflow\", \"time\": 1e999999}\n",
         GoesOn, [&] { EXPECT_TRUE(any_row("overflow")); }},
        {"a line over the session bound",
         "{\"action\": \"msg\", \"from\": \"bob\", \"msg\": \"" + std::string(PELLIX_MAX_LINE_BYTES + 100, 'x') +
             "\", \"time\": 1}\n",
         GoesOn, [&] {
             // The oversized text would make a row far longer than 1,000 bytes, so short rows
             // throughout show that it was not added.
             for (const HistoryRow& row : frame_->conversation("bob")->rows()) EXPECT_LT(row.text.size(), 1000u);
         }},
        {"an object of 200,000 members", wide, GoesOn, [&] { EXPECT_TRUE(any_row("wide")); }},
        {"3,000 msg_failed", failures, GoesOn,
         [&] { EXPECT_GE(frame_->conversation("bob")->rows().size(), 3000u); }},
        {"50,000 contacts", contacts, GoesOn, [&] { EXPECT_EQ(frame_->contacts().contact_states().size(), 50001u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.outcome == Reconnects) {
            // Sent without a following message, which would be lost with the connection. The end
            // must be seen before the old reader is joined and a new one started; the empty
            // delivery then sends only bob's message.
            server_.send_raw(conn_, c.bytes);
            ASSERT_TRUE(test::pump_until([&] { return ended_.load(); }, 10s)) << "the connection was not given up";
            disconnect();
            connect();
            ASSERT_TRUE(deliver("")) << "nothing arrived on the new connection";
        } else {
            ASSERT_TRUE(deliver(c.bytes)) << "the next message never arrived";
            // Bob's message arriving is not enough: the reader must not have reported an end
            // either.
            EXPECT_FALSE(ended_);
        }
        if (c.check) c.check();
    }
    // Checked once for the whole table; the count is not reset when a case reconnects.
    EXPECT_EQ(handler_failures_, 0) << "every odd shape is caught before it reaches a handler";
    EXPECT_LE(max_open_boxes_, 1u) << "boxes raised by server lines never nest";
}

}  // namespace
}  // namespace pellix
