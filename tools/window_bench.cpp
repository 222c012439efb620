// Speed and memory of the real windows on a display (run it through
// scripts/bench-windows.sh, which provides a virtual one).
//
// Main window, with 1,000 and then, in a fresh window, 10,000 contacts:
//   resident memory before the window and after it shows the list;
//   the time the window takes to handle one presence update and one
//   keystroke in the search box (mean and max), and the longest single step
//   of the event loop after them (layout and drawing of the list); presence
//   updates again with the list sorted by status, where they move rows.
//
// Floods: the scripted test server sends 10,000 lines as fast as it can;
// they go through a real connection, the session reader and the main window.
// Chat lines from bob into his chat window (shown, as incoming messages pop
// it up), with bob alone and among 10,000 contacts; and presence changes of
// 1,000 of 10,000 contacts; and one message each from 1,000 strangers
// (pop-ups on). Prints lines per second from the first line sent
// until the last was handled (goals: 2,000 messages and 1,000 presence
// changes a second), the longest the event loop was blocked (the largest gap
// between the ticks of a 10 ms timer) and the resident memory after.
#include "app/gui_post.h"
#include "app/session_reader.h"
#include "config/user_settings.h"
#include "protocol/connection.h"
#include "support/gui_helpers.h"
#include "support/test_server.h"
#include "ui/chat/chat_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace pellix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Figures {
    double mean = 0, max = 0;
    int n = 0;
    void add(double ms) {
        mean = (mean * n + ms) / (n + 1);
        max = std::max(max, ms);
        ++n;
    }
};

// Runs the event loop for `span`, handling whatever is due; returns the
// longest single step (one GTK dispatch, which is where layout and drawing
// happen).
double pump_for(std::chrono::milliseconds span) {
    double longest = 0;
    auto end = Clock::now() + span;
    while (Clock::now() < end) {
        if (gtk_events_pending()) {
            auto t0 = Clock::now();
            gtk_main_iteration_do(FALSE);
            longest = std::max(longest, ms_since(t0));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return longest;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        pump_for(5ms);
    }
    return true;
}

SessionMessage session_message(Json message) {
    std::string action = message["action"].get<std::string>();
    return SessionMessage{action, SessionTarget::MainWindow, std::move(message), {}};
}

std::vector<std::string> make_users(size_t n) {
    static const char* stems[] = {"anna", "Bob", "carl", "Dora", "\xC3\x89mile", "frank", "Greta", "hugo",
                                  "ivan", "Jules", "karl", "Lena", "mia", "Nils", "otto", "Pia"};
    std::vector<std::string> users;
    for (size_t i = 0; i < n; ++i) users.push_back(std::string(stems[(i * 7) % 16]) + "_" + std::to_string(i));
    return users;
}

Json contact_list(const std::vector<std::string>& users) {
    Json contacts = Json::array();
    for (size_t i = 0; i < users.size(); ++i) {
        contacts.push_back({{"user", users[i]},
                            {"online", i % 2 == 0},
                            {"blocked", 0},
                            {"status_text", i % 3 ? "online" : "busy writing the quarterly report"}});
    }
    return {{"action", "contact_list"}, {"contacts", contacts}};
}

struct OpenFrame {
    UserSettings settings;
    MainFrame* frame = nullptr;
};

void open_frame(OpenFrame& f, const std::string& user, Json settings = Json::object()) {
    f.settings = UserSettings(std::move(settings));
    MainFrameHooks hooks;
    hooks.send = [](const Json&) { return true; };
    hooks.chats_dir = std::filesystem::temp_directory_path() / "pellix-window-bench-chats";
    f.frame = new MainFrame(user, "Bench", f.settings, hooks);
    f.frame->Show();
    pump_until([&] { return f.frame->IsShownOnScreen(); }, 5s);
    pump_for(100ms);
}

// Destroys the frame and its chat windows now, so the next measurement does
// not pay for taking them down.
void close_frame(OpenFrame& f) {
    f.frame->exiting = true;
    f.frame->Destroy();
    pump_for(200ms);
    for (int i = 0; i < 100 && !wxPendingDelete.IsEmpty(); ++i) {
        wxTheApp->ProcessIdle();
        pump_for(20ms);
    }
    f.frame = nullptr;
}

void bench_main_window(size_t n) {
    std::vector<std::string> users = make_users(n);
    double rss_before = rss_mb();
    OpenFrame f;
    open_frame(f, "ann");
    double rss_window = rss_mb();
    auto t0 = Clock::now();
    f.frame->on_session_message(session_message(contact_list(users)));
    double load_ms = ms_since(t0);
    double load_step = pump_for(300ms);
    double rss_loaded = rss_mb();

    // Presence updates: a contact goes offline or comes back, with a status
    // text now and then; the loop runs between them as it would between
    // server lines.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    auto presence_updates = [&](Figures& figures, double& step) {
        for (int i = 0; i < 100; ++i) {
            Json m = {{"action", "contact_status"}, {"user", users[pick(rng)]}, {"online", i % 3 != 0}};
            if (i % 2) m["status_text"] = "away";
            SessionMessage message = session_message(std::move(m));
            auto t = Clock::now();
            f.frame->on_session_message(message);
            figures.add(ms_since(t));
            step = std::max(step, pump_for(20ms));
        }
    };
    Figures presence;
    double presence_step = 0;
    presence_updates(presence, presence_step);

    // Keystrokes in the search box: typing a name and deleting it again,
    // one character per text event.
    auto* search = test::find_child<wxTextCtrl>(f.frame, [](wxTextCtrl* t) {
        return t->GetToolTipText().StartsWith("Search contacts");
    });
    Figures keys;
    double key_step = 0;
    if (search) {
        const std::string word = "anna_1";
        std::vector<std::string> texts;
        for (size_t i = 1; i <= word.size(); ++i) texts.push_back(word.substr(0, i));
        for (size_t i = word.size() - 1; i-- > 0;) texts.push_back(word.substr(0, i + 1));
        texts.push_back("");
        for (int round = 0; round < 8; ++round) {
            for (const auto& text : texts) {
                auto t = Clock::now();
                search->SetValue(wxString::FromUTF8(text));  // one wxEVT_TEXT, as a keystroke makes
                keys.add(ms_since(t));
                key_step = std::max(key_step, pump_for(20ms));
            }
        }
    }

    // The same in the status order, where going online or offline moves a row.
    Figures by_status;
    double by_status_step = 0;
    const int sort_by_status = f.frame->GetMenuBar()->FindMenuItem("View", "Sort: Status (Online first)");
    if (sort_by_status != wxNOT_FOUND) {
        wxCommandEvent sort(wxEVT_MENU, sort_by_status);
        f.frame->ProcessWindowEvent(sort);
        pump_for(300ms);
        presence_updates(by_status, by_status_step);
    }

    std::printf("Main window, %zu contacts\n", n);
    std::printf("  RSS %.1f MB before, %.1f MB with the window, %.1f MB with the contacts (+%.1f MB)\n", rss_before,
                rss_window, rss_loaded, rss_loaded - rss_before);
    std::printf("  contact list load: %.1f ms, then longest event-loop step %.1f ms\n", load_ms, load_step);
    std::printf("  presence update: mean %.2f ms, max %.2f ms (%d updates); longest event-loop step after %.1f ms\n",
                presence.mean, presence.max, presence.n, presence_step);
    if (search) {
        std::printf("  search keystroke: mean %.2f ms, max %.2f ms (%d keys); longest event-loop step after %.1f ms\n",
                    keys.mean, keys.max, keys.n, key_step);
    } else {
        std::printf("  search keystroke: no search box found\n");
    }
    if (sort_by_status != wxNOT_FOUND) {
        std::printf("  presence update sorted by status: mean %.2f ms, max %.2f ms (%d updates); longest event-loop "
                    "step after %.1f ms\n",
                    by_status.mean, by_status.max, by_status.n, by_status_step);
    } else {
        std::printf("  presence update sorted by status: no sort menu item found\n");
    }
    std::fflush(stdout);
    close_frame(f);
}

// Ticks every 10 ms and keeps the largest gap between two ticks: how long
// the event loop was at most kept from running a timer.
class TickGaps : public wxTimer {
public:
    void Notify() override {
        auto now = Clock::now();
        max_gap_ms = std::max(max_gap_ms, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
        ++ticks_;
    }
    // Measures from now on.
    void reset() {
        ticks_ = 0;
        max_gap_ms = 0;
        last_ = Clock::now();
    }
    // The gap from the last tick until `end` counts too: a loop kept busy
    // until the end never ticks again.
    void stop_at(Clock::time_point end) {
        Stop();
        max_gap_ms = std::max(max_gap_ms, std::chrono::duration<double, std::milli>(end - last_).count());
    }
    long ticks() const { return ticks_; }
    double max_gap_ms = 0;

private:
    Clock::time_point last_ = Clock::now();
    long ticks_ = 0;
};

// A flood of `kLines` lines through a real connection and the session
// reader into the main window holding `contacts` contacts: chat messages
// from bob into his (shown) chat window, or presence changes of the
// contacts (each line a contact going offline or coming back), or one
// message from each of 1,000 users who are not contacts.
enum class Flood { Messages, Presence, Strangers };

void bench_flood(Flood kind, size_t contacts) {
    const size_t kLines = kind == Flood::Strangers ? 1000 : 10000;
    test::TestServer server;
    auto connection = Connection::open({"localhost", server.port(), test::ca_file()});
    int conn = server.wait_connection();

    OpenFrame f;
    open_frame(f, "ann", {{"incoming_popup_on_message", true}});
    std::vector<std::string> users = make_users(contacts > 0 ? contacts - 1 : 0);
    users.insert(users.begin(), "bob");
    f.frame->on_session_message(session_message(contact_list(users)));
    pump_for(300ms);
    double rss_before = rss_mb();

    auto guard = std::make_unique<GuiGuard>();
    std::atomic<bool> current{true};
    bool done = false;
    size_t handled = 0;
    Clock::time_point finished;
    SessionReaderHooks hooks;
    hooks.post = [token = guard->token()](std::function<void()> fn) { post_to_gui(token, std::move(fn)); };
    hooks.still_current = [&] { return current.load(); };
    hooks.console = [](const std::string&) {};
    hooks.warn = [](const std::string& event, const Json&) { std::fprintf(stderr, "reader: %s\n", event.c_str()); };
    double handler_ms = 0;
    hooks.dispatch = [&](const SessionMessage& m) {
        auto t = Clock::now();
        f.frame->on_session_message(m);
        handler_ms += ms_since(t);
        if (kind == Flood::Messages) {
            if (ChatDialog* chat = f.frame->get_chat("bob")) handled = chat->history().rows().size();
        } else {
            ++handled;
        }
        if (!done && handled >= kLines) {
            done = true;
            finished = Clock::now();
        }
    };
    hooks.on_banned = [] {};
    hooks.on_server_disconnect = [] {};
    std::thread reader([&] { listen_loop(*connection, hooks); });

    TickGaps gaps;
    gaps.Start(10);
    pump_for(100ms);
    gaps.reset();
    Json stream;
    if (kind == Flood::Messages) {
        stream = {{"cmd", "stream"}, {"conn", conn}, {"count", kLines},
                  {"obj", {{"action", "msg"},
                           {"from", "bob"},
                           {"msg", "Did you see the new schedule? The Tuesday meeting moved to 3 PM."},
                           {"time", "2026-03-01T15:04:05.250000"}}}};
    } else if (kind == Flood::Strangers) {
        Json lines = Json::array();
        for (size_t i = 0; i < kLines; ++i) {
            lines.push_back({{"action", "msg"}, {"from", "stranger" + std::to_string(i)}, {"msg", "hello there"},
                             {"time", "2026-03-01T15:04:05"}});
        }
        stream = {{"cmd", "stream"}, {"conn", conn}, {"count", 1}, {"objs", lines}};
    } else {
        // 1,000 contacts spread over the list each go offline and come back
        // with a status text: 2,000 lines, sent five times over.
        Json lines = Json::array();
        const size_t step = std::max<size_t>(1, users.size() / 1000);
        for (bool online : {false, true}) {
            for (size_t i = 0; i < 1000; ++i) {
                Json line = {{"action", "contact_status"}, {"user", users[(i * step) % users.size()]},
                             {"online", online}};
                if (online) line["status_text"] = "back at my desk";
                lines.push_back(line);
            }
        }
        stream = {{"cmd", "stream"}, {"conn", conn}, {"count", kLines / lines.size()}, {"objs", lines}};
    }
    auto t0 = Clock::now();
    Json reply = server.command(stream);
    if (!reply.value("ok", false)) std::fprintf(stderr, "stream refused: %s\n", reply.dump().c_str());
    auto deadline = t0 + 120s;
    while (!done && Clock::now() < deadline) gtk_main_iteration_do(TRUE);
    gaps.stop_at(done ? finished : Clock::now());
    double seconds = std::chrono::duration<double>((done ? finished : Clock::now()) - t0).count();
    double rss_after = rss_mb();

    const char* what = kind == Flood::Messages    ? "chat messages into one chat window"
                       : kind == Flood::Presence ? "presence changes"
                                                 : "chat messages from as many strangers";
    const char* goal = kind == Flood::Messages ? "2000" : "1000";
    std::printf("Flood of %zu %s, %zu contacts\n", kLines, what, users.size());
    if (done) {
        std::printf("  %.0f lines/s (%.2f s until the last was handled; goal: at least %s/s)\n", kLines / seconds,
                    seconds, goal);
    } else {
        std::printf("  NOT DONE: %zu of %zu lines after %.0f s\n", handled, kLines, seconds);
    }
    std::printf("  %.2f s of it in the main window's message handler (%.3f ms a line)\n", handler_ms / 1000,
                handler_ms / static_cast<double>(std::max<size_t>(handled, 1)));
    std::printf("  event loop blocked at most %.0f ms (largest gap between the %ld ticks of a 10 ms timer)\n",
                gaps.max_gap_ms, gaps.ticks());
    if (kind == Flood::Strangers) {
        size_t windows = 0;
        for (wxWindow* child : f.frame->GetChildren()) windows += dynamic_cast<ChatDialog*>(child) ? 1 : 0;
        std::printf("  %zu chat windows made, %zu conversations waiting for their window\n", windows,
                    f.frame->waiting_conversations());
    }
    std::printf("  RSS %.1f MB before, %.1f MB after (+%.1f MB)\n", rss_before, rss_after, rss_after - rss_before);
    std::fflush(stdout);

    current = false;
    connection->close();
    reader.join();
    guard.reset();  // calls still queued for the window are dropped
    pump_for(100ms);
    close_frame(f);
}

void print_assert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    std::fprintf(stderr, "wx assertion %s:%d in %s: %s %s\n", file.utf8_str().data(), line, func.utf8_str().data(),
                 cond.utf8_str().data(), msg.utf8_str().data());
}

}  // namespace

int main(int argc, char** argv) {
    wxSetAssertHandler(print_assert);
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the window system (is DISPLAY set?)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // PELLIX_BENCH_ONLY=main|messages|messages_many|presence|strangers runs
    // one part (to profile it alone).
    const char* only_env = std::getenv("PELLIX_BENCH_ONLY");
    const std::string only = only_env ? only_env : "";
    auto want = [&](const char* part) { return only.empty() || only == part; };
    if (want("main")) {
        bench_main_window(1000);
        bench_main_window(10000);
    }
    if (want("messages")) bench_flood(Flood::Messages, 1);
    if (want("messages") || only == "messages_many") bench_flood(Flood::Messages, 10000);
    if (want("presence")) bench_flood(Flood::Presence, 10000);
    if (want("strangers")) bench_flood(Flood::Strangers, 10000);
    wxEntryCleanup();
    return 0;
}
