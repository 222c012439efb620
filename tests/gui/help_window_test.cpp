// F1 help as the user meets it: the real help window (the web view module
// of the build) opened by F1 in each window with that window's page, its
// keys, scrolling, scripts and links, the browser when the page cannot be
// shown there, and the Help menu's demo videos.
#include "support/gui_helpers.h"
#include "support/http_test_server.h"
#include "support/keyboard_check.h"
#include "support/session_lines.h"
#include "support/recorded_program.h"
#include "ui/account/login_dialog.h"
#include "ui/account/server_manager_dialog.h"
#include "ui/admin/admin_dialogs.h"
#include "ui/calls/group_call_dialog.h"
#include "ui/chat/chat_dialog.h"
#include "ui/directory/directory_dialog.h"
#include "ui/help/help_window.h"
#include "ui/main/main_frame.h"
#include "ui/main/server_info_dialog.h"
#include "ui/prefs/settings_dialog.h"
#include "ui/transfer/file_transfers_dialog.h"

#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace pellix {
namespace {

using test::line;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The type alone picks the view, since the predicate accepts whatever it is given. The result can
// be null, which tick() takes as a page that has not loaded yet.
wxWebView* web_view_of(wxWindow* dialog) {
    return test::find_child<wxWebView>(dialog, [](wxWebView*) { return true; });
}

// Drives every help window that opens: once its page has loaded it records
// the address and title, runs the test's steps (each on a timer tick until
// it says it is done) and closes the window with the closing key, pressed
// for real. A window that does not close is ended by force and noted.
class HelpWindows : public wxModalDialogHook {
public:
    // One entry is added per window, and only once its page has loaded. A window given up on
    // before that leaves none, which is why the tests check that the list is not empty before they
    // use back().
    struct Seen {
        std::string url, title;
        bool closed_by_key = false;
    };
    using Step = std::function<bool(wxDialog*, wxWebView*)>;

    // Register() puts the object into the toolkit's list of modal hooks. The timer is only bound
    // here; Enter() starts it when a help window opens.
    HelpWindows() {
        Register();
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
    }
    ~HelpWindows() override { Unregister(); }

    std::vector<Seen> seen;
    // Run in order for each help window. A step that returns false is called again on the next
    // tick; with no steps the window is closed soon after its page has loaded.
    std::vector<Step> steps;
    int close_key = WXK_ESCAPE;
    int close_modifiers = wxMOD_NONE;
    // Counts windows ended by force as well, so a test can wait on it without hanging on a window
    // that ignored its key; closed_by_key tells the two apart.
    int closed = 0;

protected:
    // Called just before the dialog's modal loop starts. Returning wxID_NONE lets the dialog open
    // as usual, while another value would become the result of ShowModal() without showing it. The
    // caller is then blocked inside that loop, so all further work is driven by the timer.
    int Enter(wxDialog* dialog) override {
        if (dialog->GetTitle() != "Help") return wxID_NONE;
        open_ = dialog;
        stage_ = 0;
        ticks_ = 0;
        timer_.Start(50);
        return wxID_NONE;
    }
    // Other modal dialogs pass through here too, so only the window remembered by Enter() stops
    // the timer and counts as closed.
    void Exit(wxDialog* dialog) override {
        if (dialog != open_) return;
        timer_.Stop();
        open_ = nullptr;
        ++closed;
    }

private:
    // Does at most one thing per tick, so the dialog's event loop can handle the effect before the
    // next tick looks at it. The stages are: 0 waits for the page, 1 runs the steps, 2 presses the
    // closing key, 3 waits for the window to go.
    void tick() {
        if (!open_) return;
        wxWebView* view = web_view_of(open_);
        ++ticks_;
        // The limit covers the whole life of the window, slow steps included: 400 ticks of 50 ms
        // are 20 s. EndModal() leads to Exit(), so the window still counts as closed and the
        // waiting test goes on to its checks.
        if (ticks_ > 400) {  // 20 s: give up on this window
            timer_.Stop();
            open_->EndModal(wxID_CANCEL);
            return;
        }
        if (stage_ == 0) {  // the page loaded
            // A view that is not busy may simply not have started, so the page counts as loaded
            // only when it also has a file address and a title.
            if (!view || view->IsBusy() || !view->GetCurrentURL().StartsWith("file://") ||
                view->GetCurrentTitle().empty())
                return;
            // The title kept is the dialog's, not the page's. The entry must exist before stage 2,
            // which writes to seen.back().
            seen.push_back({view->GetCurrentURL().utf8_string(), open_->GetTitle().utf8_string()});
            stage_ = 1;
            step_ = 0;
            return;
        }
        if (stage_ == 1) {
            if (step_ < steps.size()) {
                if (steps[step_](open_, view)) ++step_;
                return;
            }
            // Without a window manager the keyboard goes where the pointer is.
            wxUIActionSimulator().MouseMove(open_->GetScreenRect().GetTopLeft() + wxPoint(60, 80));
            // The closing key is sent on the next tick, so the focus change has a turn of the
            // event loop to take effect.
            view->SetFocus();
            stage_ = 2;
            return;
        }
        if (stage_ == 2) {
            // Success has to be noted in advance: when the key works, Exit() stops the timer and
            // no later tick could record it.
            seen.back().closed_by_key = true;  // undone below when the key did nothing
            wxUIActionSimulator().Char(close_key, close_modifiers);
            stage_ = 3;
            waited_ = 0;
            return;
        }
        if (++waited_ > 40) {  // 2 s after the key the window is still open
            seen.back().closed_by_key = false;
            timer_.Stop();
            open_->EndModal(wxID_CANCEL);
        }
    }

    // Null whenever no help window is open; tick() and Exit() both rely on that.
    wxDialog* open_ = nullptr;
    wxTimer timer_;
    int stage_ = 0, ticks_ = 0, waited_ = 0;
    size_t step_ = 0;
};

// Answers every message box and keeps its title and text.
class Boxes : public wxModalDialogHook {
public:
    // Lives in a block of its own in the tests, so one object is unregistered before another with
    // a different answer takes over.
    explicit Boxes(int answer = wxID_OK) : answer_(answer) { Register(); }
    ~Boxes() override { Unregister(); }
    std::vector<std::pair<std::string, std::string>> seen;
    std::function<void()> on_enter;

protected:
    // Returning the answer instead of wxID_NONE keeps the box from being shown: ShowModal() gives
    // the caller that value at once. Dialogs of other kinds open normally. on_enter runs before
    // the box is recorded, so it sees the state at the moment the box was raised.
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box) return wxID_NONE;
        if (on_enter) on_enter();
        seen.emplace_back(box->GetCaption().utf8_string(), box->GetMessage().utf8_string());
        return answer_;
    }
    void Exit(wxDialog*) override {}

private:
    int answer_;
};

// Points the configuration folder at a temporary folder for each test, so help pages and templates
// are written there and not in the user's own settings. It also owns the windows a test opens and
// the hook that drives help windows.
class HelpWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Kept apart from the value, because a variable set to an empty string must be put back as
        // empty, while one that was not set must be removed again.
        had_config_ = old != nullptr;
        if (old) old_config_ = old;
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
        set_help_view_module(PELLIX_HELP_VIEW_MODULE);
    }
    void TearDown() override {
        // The references are weak: a window destroyed during the test reads as null here and is
        // skipped. These windows go before the main frame, which is the parent of several of them.
        for (wxWindow* w : opened_) {
            if (w) w->Destroy();
        }
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
        }
        // Destroy() on a top-level window only queues the deletion. Pumping carries it out while
        // the temporary folder, the settings and the changed environment are still in place.
        test::pump_for(100ms);
        if (had_config_) {
            ::setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    fs::path help_docs() const { return home_.path() / "config" / "PellixMessenger" / "help_docs"; }
    // The JSON maps a context name to the HTML of its page, as in {"main": "<h1>Long</h1>..."}.
    // The folder is made first because an ofstream does not create missing folders.
    void write_templates(const std::string& json) {
        fs::create_directories(home_.path() / "config" / "PellixMessenger");
        std::ofstream(home_.path() / "config" / "PellixMessenger" / "help_docs.json") << json;
    }

    // Builds a main window without a server: sending always reports success, spoken text is
    // collected in `spoken`, and the contact list is fed in as if it had been received. The
    // settings are replaced before the frame is built from them.
    MainFrame* open_main(Json settings = Json::object()) {
        settings_ = UserSettings(settings);
        MainFrameHooks hooks;
        hooks.send = [](const Json&) { return true; };
        hooks.speak = [this](const std::string& text) { spoken.push_back(text); };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns the frame.
        EXPECT_TRUE(test::show_and_point(frame_));
        frame_->on_session_message(line({{"action", "contact_list"},
                                         {"contacts", {{{"user", "bob"}, {"online", true}, {"blocked", 0}}}}}));
        // Every tool allowed.
        frame_->set_feature_caps({{"bots", {{"enabled", true}, {"ui_visible", true}, {"can_use", true}}}});
        return frame_;
    }
    // Presses F1 in `window` and waits for the help window it opens to close.
    void press_f1_in(wxTopLevelWindow* window) {
        ASSERT_TRUE(test::pump_until([&] { return window->IsShownOnScreen(); }));
        window->Raise();
        test::point_at(window);
        // Taken before the key is sent, so windows closed earlier do not satisfy the wait: with 3
        // closed so far, it waits for the fourth. The 30 s allowed are more than the 20 s after
        // which tick() ends a stuck window, so that failure shows up in the checks and not as a
        // timeout here.
        const int before = help.closed;
        wxUIActionSimulator().Char(WXK_F1);
        ASSERT_TRUE(test::pump_until([&] { return help.closed > before; }, 30s)) << "no help window closed";
    }

    test::TempDir home_;
    bool had_config_ = false;
    std::string old_config_;
    UserSettings settings_;
    MainFrame* frame_ = nullptr;
    std::vector<wxWeakRef<wxWindow>> opened_;
    std::vector<std::string> spoken;
    // Declared last and therefore destroyed first: the hook is unregistered before the other
    // members go away.
    HelpWindows help;
};

TEST_F(HelpWindowTest, F1InEachWindowShowsThePageOfItsContext) {
    open_main();
    LoginDialogServices login_services;
    login_services.has_passkey = [](const std::string&, const ServerEntry&) { return false; };
    login_services.limits.reply_timeout = 1s;
    UserSettings login_settings;
    struct Case {
        const char* window;
        // A function and not a ready window, so each window is made when its turn comes, after the
        // one before it has been hidden.
        std::function<wxTopLevelWindow*()> open;
        const char* context;
    };
    // Context names are the file names of the pages without ".html". Several windows share a page,
    // such as the settings and the group policy, so the same address is expected more than once.
    const Case cases[] = {
        {"main window", [&] { return frame_; }, "main"},
        {"chat", [&] { return frame_->open_chat("bob"); }, "chat"},
        {"login", [&] { return new LoginDialog(nullptr, login_settings, std::nullopt, login_services); }, "login"},
        {"server information", [&] { return new ServerInfoDialog(frame_, "Host: localhost"); }, "server_info"},
        {"user directory",
         [&]() -> wxTopLevelWindow* {
             // The directory window is not constructed here: handling the server's reply is what
             // brings it up, and the frame is then asked for it.
             frame_->on_session_message(line({{"action", "user_directory_response"},
                                              {"users", Json::array({Json{{"user", "bob"}, {"online", true}}})}}));
             return frame_->directory_dialog();
         },
         "directory"},
        {"settings", [&] { return new SettingsDialog(frame_, settings_, {}, {}); }, "settings"},
        {"server command console",
         [&]() -> wxTopLevelWindow* {
             frame_->on_admin();
             return frame_->get_admin_dialog();
         },
         "admin"},
        {"bot rules",
         [&]() -> wxTopLevelWindow* {
             frame_->on_manage_bot_rules();
             return frame_->bot_rules_dialog();
         },
         "bot_rules"},
        {"group policy",
         [&]() -> wxTopLevelWindow* {
             frame_->on_manage_group_policy();
             return frame_->group_policy_dialog();
         },
         "settings"},
        {"server manager", [&] { return new ServerManagerDialog(frame_, {}, ""); }, "login"},
        {"file transfers", [&] { return new FileTransfersDialog(frame_, {}, [](const std::string&) {}); }, "main"},
        {"group calls",
         [&]() -> wxTopLevelWindow* {
             frame_->on_group_calls();
             return frame_->group_call_dialog();
         },
         "general"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        wxTopLevelWindow* window = c.open();
        ASSERT_NE(window, nullptr);
        // The main frame is left out because TearDown() destroys it separately.
        if (window != frame_) opened_.emplace_back(window);
        window->Show();
        press_f1_in(window);
        ASSERT_FALSE(help.seen.empty());
        EXPECT_EQ(help.seen.back().url, "file://" + (help_docs() / (std::string(c.context) + ".html")).string());
        EXPECT_EQ(help.seen.back().title, "Help");
        EXPECT_TRUE(help.seen.back().closed_by_key) << "Escape did not close the help window";
        // Hidden and not destroyed, so it cannot take the next key press; TearDown() destroys it.
        if (window != frame_) window->Hide();
    }
    // One help window per case, 12 in all. A key press that opened two would make the count too
    // high even if each page was right.
    EXPECT_EQ(help.closed, static_cast<int>(std::size(cases)));
}

// The Help menu's command sends the id of its item to the main window.
void choose_menu_item(MainFrame* frame, const wxString& menu, const wxString& item) {
    // The id is looked up by the visible labels, so a renamed menu or item fails here. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    const int id = frame->GetMenuBar()->FindMenuItem(menu, item);
    ASSERT_NE(id, wxNOT_FOUND) << item;
    wxCommandEvent command(wxEVT_MENU, id);
    frame->GetEventHandler()->ProcessEvent(command);
}

TEST_F(HelpWindowTest, TheHelpWindowScrollsByKeyRunsNoPageScriptAndSendsWebLinksToTheBrowser) {
    // If the page's script ran, the title would become "script ran", which the first step would
    // notice. The 200 paragraphs make the page taller than the window, so that Page Down has
    // somewhere to go.
    std::string long_page = "<h1>Long</h1><script>document.title = 'script ran';</script>";
    for (int i = 0; i < 200; ++i) long_page += "<p>Line " + std::to_string(i) + "</p>";
    long_page += "<a href='https://example.org/guide'>guide</a>";
    write_templates(Json{{"main", long_page}}.dump());
    test::RecordedProgram browser("xdg-open");
    open_main();

    wxString page_url;
    int scroll_checks = 0;
    help.steps = {
        [](wxDialog* dialog, wxWebView* view) {
            // Named for a screen reader, and the page's own script never ran.
            EXPECT_EQ(dialog->GetTitle(), "Help");
            EXPECT_EQ(view->GetCurrentTitle(), "Help");
            test::check_keyboard_access(dialog);
            wxUIActionSimulator().MouseMove(dialog->GetScreenRect().GetTopLeft() + wxPoint(60, 80));
            return true;
        },
        [](wxDialog*, wxWebView*) {
            // Sent in a step of its own, so the event loop can deliver the key before the next
            // step reads the scroll position.
            wxUIActionSimulator().Char(WXK_PAGEDOWN);
            return true;
        },
        // The page has the keyboard: Page Down scrolls it. (The program's own
        // scripts run; it is the page's that do not.)
        [&](wxDialog*, wxWebView* view) {
            wxString scrolled;
            long y = 0;
            // The offset counts only when the script ran and its result parsed as a number.
            // Scrolling may take a few ticks, so the step repeats; on the 40th miss, about 2 s, it
            // records one failure and lets the remaining steps run.
            const bool moved = view->RunScript("window.scrollY", &scrolled) && scrolled.ToLong(&y) && y > 0;
            if (!moved && ++scroll_checks == 40) ADD_FAILURE() << "Page Down did not scroll the page";
            return moved || scroll_checks >= 40;
        },
        [&](wxDialog*, wxWebView* view) {
            // Two addresses are tried from the same page: a web link, which should reach the
            // browser, and a local file outside the help pages, which should open nowhere. The
            // next step waits until the view is idle on this remembered address.
            page_url = view->GetCurrentURL();
            view->LoadURL("https://example.org/guide");
            view->LoadURL("file:///etc/hostname");
            return true;
        },
        [&](wxDialog*, wxWebView* view) {
            // Neither address replaced the page.
            return !view->IsBusy() && view->GetCurrentURL() == page_url;
        },
    };
    // The default closing key is Escape, which the test above covers; this one closes the window
    // with Ctrl+W.
    help.close_key = 'W';
    help.close_modifiers = wxMOD_CONTROL;
    choose_menu_item(frame_, "Help", "Help");
    ASSERT_TRUE(test::pump_until([&] { return help.closed == 1; }, 30s));
    ASSERT_EQ(help.seen.size(), 1u);
    EXPECT_EQ(help.seen[0].url, "file://" + (help_docs() / "main.html").string());
    EXPECT_TRUE(help.seen[0].closed_by_key) << "Ctrl+W did not close the help window";
    auto calls = browser.calls(1, 5s);
    ASSERT_EQ(calls.size(), 1u) << "only the web link goes to the browser";
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"https://example.org/guide"});
}

TEST_F(HelpWindowTest, WithoutTheWebViewThePageOpensInTheBrowserAndUnwritablePagesOpenNothing) {
    test::RecordedProgram browser("xdg-open");
    // No module where it is looked for: the browser, without a word. A
    // module that will not load: said on the console, then the browser.
    testing::internal::CaptureStdout();
    set_help_view_module(home_.path() / "no-such-module.so");
    open_help_docs_for_context("chat", nullptr);
    // Counted before the second page is requested, so it can only be the first page's doing.
    const auto first = browser.calls(1, 5s).size();
    set_help_view_module(home_.path().string() + "/broken.so");
    // The file exists but cannot be loaded as a library, which separates this case from the
    // missing module above.
    std::ofstream(home_.path() / "broken.so") << "not a library";
    // A context without a page of its own falls back to the general page, hence general.html in
    // the expected set.
    open_help_docs_for_context("no-such-context", nullptr);
    auto calls = browser.calls(2, 5s);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 1u) << "the first page went to the browser without a word";
    ASSERT_EQ(calls.size(), 2u);
    std::set<std::vector<std::string>> opened;  // the recorder keeps no order
    for (const auto& call : calls) opened.insert(call.args);
    EXPECT_EQ(opened, (std::set<std::vector<std::string>>{{(help_docs() / "chat.html").string()},
                                                          {(help_docs() / "general.html").string()}}));
    EXPECT_EQ(said.rfind("WebView help fallback: ", 0), 0u) << said;
    // The line above requires the output to start with the message; searching again from position
    // 1 shows that it appears only once. The missing module therefore printed nothing, and only
    // the broken one was reported.
    EXPECT_EQ(said.find("WebView help fallback: ", 1), std::string::npos) << said;

    // The pages cannot be written: nothing opens at all.
    fs::remove_all(help_docs());
    // A regular file at the folder's path makes creating the folder fail. The real folder has to
    // be removed first, or this file could not be created.
    std::ofstream(help_docs()) << "a file where the folder belongs";
    // The working module is put back, so if nothing opens it is because of the pages and not for
    // want of a web view.
    set_help_view_module(PELLIX_HELP_VIEW_MODULE);
    open_help_docs_for_context("chat", nullptr);
    test::pump_for(300ms);
    EXPECT_EQ(help.closed, 0);
    // Still the two calls from before: asking for a third gives one time to turn up.
    EXPECT_EQ(browser.calls(3, 500ms).size(), 2u);
}

TEST_F(HelpWindowTest, DemoVideosAreOfferedOrReportedMissingAndTheirFolderOpens) {
    // The videos folder is made under the working folder when the program's has none.
    const fs::path old_cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is put back at the end of the test.
    fs::create_directories(home_.path() / "work");
    fs::current_path(home_.path() / "work");
    const fs::path videos = home_.path() / "work" / "assets" / "videos";
    test::RecordedProgram opener("xdg-open");
    open_main({{"read_messages_aloud", true}});

    {
        Boxes boxes;
        size_t spoken_before_box = 0;
        // Records how many texts had been spoken when the box was raised: 1 means speech came
        // first, 0 would mean the box did.
        boxes.on_enter = [&] { spoken_before_box = spoken.size(); };
        choose_menu_item(frame_, "Help", "Watch Onboarding Demo");
        ASSERT_TRUE(test::pump_until([&] { return !boxes.seen.empty(); }));
        EXPECT_EQ(boxes.seen[0].first, "Demo Video Missing");
        EXPECT_EQ(boxes.seen[0].second,
                  "Onboarding Demo is not available yet.\n\nExpected file:\n" + (videos / "promo-onboarding.mp4").string() +
                      "\n\nDescription:\nShows the first-run experience: launching the app, signing in, and landing "
                      "on the contact list.");
        EXPECT_EQ(spoken_before_box, 1u) << "the title and description are spoken before the box";
        ASSERT_EQ(spoken.size(), 1u);
        EXPECT_EQ(spoken[0].rfind("Onboarding Demo. Shows the first-run experience", 0), 0u);
    }
    // Any content will do. The folder was made by the request above; without it this write would
    // fail silently and the next box would again say that the video is missing.
    std::ofstream(videos / "promo-chat-files.mp4") << "clip";
    {
        Boxes no(wxID_NO);
        choose_menu_item(frame_, "Help", "Watch Chat and File Demo");
        ASSERT_TRUE(test::pump_until([&] { return !no.seen.empty(); }));
        EXPECT_EQ(no.seen[0].first, "Watch Demo Video");
        EXPECT_EQ(no.seen[0].second.rfind("Chat and File Demo\n\nDescription:\n", 0), 0u);
        EXPECT_TRUE(opener.calls(1, 300ms).empty()) << "No opens nothing";
    }
    {
        Boxes yes(wxID_YES);
        choose_menu_item(frame_, "Help", "Watch Chat and File Demo");
        ASSERT_TRUE(test::pump_until([&] { return !yes.seen.empty(); }));
        // One call in total, counted from the start of the test, so the answer No above did not
        // add one.
        auto calls = opener.calls(1, 5s);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, std::vector<std::string>{(videos / "promo-chat-files.mp4").string()});
    }
    // Removes the whole assets folder, so the command has to create both levels again before
    // opening the videos folder.
    fs::remove_all(videos.parent_path());
    choose_menu_item(frame_, "Help", "Open Demo Videos Folder");
    auto calls = opener.calls(2, 5s);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const test::RecordedCall& call) {
        return call.args == std::vector<std::string>{videos.string()};
    }));
    EXPECT_TRUE(fs::is_directory(videos)) << "the folder opened exists";
    // Leaves the temporary folder before it is deleted, so later tests do not run in a working
    // folder that no longer exists.
    fs::current_path(old_cwd);
}

}  // namespace
}  // namespace pellix
