// Updates from the main window: the check's boxes, the offer, the progress
// dialog with its Cancel, verification before installation, and the
// release page on Linux; against a local HTTPS release server.
#include "support/gui_helpers.h"
#include "support/http_test_server.h"
#include "support/signing_key.h"
#include "support/keyboard_check.h"
#include "support/layout_check.h"
#include "support/test_server.h"
#include "app/gui_post.h"
#include "app/modal_dialogs.h"
#include "ui/main/main_frame.h"
#include "update/update_ui.h"

#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace pellix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::base64;
using TestKey = test::SigningKey;

// Answers every message box at once, as the user would, and keeps what it
// said: Yes or No for the offer, OK for the rest.
class BoxAnswers : public wxModalDialogHook {
public:
    // The hook sees dialogs just between Register and Unregister, so boxes are answered for as
    // long as this object is in scope.
    BoxAnswers() { Register(); }
    ~BoxAnswers() override { Unregister(); }
    bool accept_offer = false;
    std::vector<std::pair<std::string, std::string>> boxes;  // title, text

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        // wxID_NONE lets the dialog open as usual, which the progress dialog needs; another value
        // becomes ShowModal's result and the box is not shown.
        if (!box) return wxID_NONE;
        std::string title = box->GetTitle().utf8_string();
        // Recorded before the answer is chosen, so boxes keeps the order of appearance: an offer
        // at index 0, a later error at index 1.
        boxes.emplace_back(title, box->GetMessage().utf8_string());
        if (title == "Update Available") return accept_offer ? wxID_YES : wxID_NO;
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// Each test drives a real MainFrame whose update hooks lead to the local server and back into the
// fixture. A check goes through on_check_updates, the offer box and then a download or a page;
// installed, opened and left show afterwards how far it got.
class UpdateWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf = dir.write("client.conf", "[updates]\npreferred_repo = o/r\nfallback_repos =\n");
        // Newer than the v2026-alpha15.3 that open() reports as the local tag, so a check leads to
        // an offer until a test rewrites this reply.
        server.write("repos/o/r/releases/latest", Json{{"tag_name", "v2026-alpha16"}}.dump());
    }
    MainFrame* open(OsKind os) {
        MainFrameHooks hooks;
        hooks.send = [](const Json&) { return true; };
        UpdateServices& u = hooks.updates;
        // Built anew on each call and reading conf through this, so a test can change the
        // configuration after the window is open.
        u.environment = [this, os] {
            UpdateEnvironment e = default_update_environment();
            e.os = os;
            e.local_tag = "v2026-alpha15.3";
            e.api_base = server.base_url();
            e.ca_file = test::ca_file();
            e.public_key = key.public_base64();
            e.client_conf = conf;
            e.console = [](const std::string&) {};
            return e;
        };
        u.installed_by_installer = [] { return false; };
        u.temp_dir = [this] { return temp.path(); };
        // Stands in for the installer: it records the file and returns nullopt, which means no
        // error, so the updater goes on to leave().
        u.install = [this](const DownloadedUpdate& d, bool) -> std::optional<std::string> {
            installed.push_back(d.file);
            return std::nullopt;
        };
        u.open_page = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        // Counts the request to quit instead of ending the test process.
        u.leave = [this] { ++left; };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        test::show_and_point(frame_);
        return frame_;
    }
    // The prefix stops after the U because the label's mnemonic sign comes next, as in "Check for
    // U&pdates".
    wxButton* check_button() { return test::button_starting(frame_, "Check for U"); }
    // The prefix goes into the archive's address alone, so a slow download still gets its
    // signature at normal speed.
    void publish(const std::string& body, const std::string& signature, const std::string& prefix = "") {
        server.write("files/pellix_messenger.zip", body);
        server.write("files/pellix_messenger.zip.sig", signature);
        Json assets = Json::array(
            {{{"name", "pellix_messenger.zip"},
              {"browser_download_url", server.base_url() + prefix + "/files/pellix_messenger.zip"}},
             {{"name", "pellix_messenger.zip.sig"},
              {"browser_download_url", server.base_url() + "/files/pellix_messenger.zip.sig"}}});
        // The assets are listed under the release's tag, apart from the latest reply, which
        // carries just the tag name. A test can therefore tell a mere check from a started
        // download by the paths requested.
        server.write("repos/o/r/releases/tags/v2026-alpha16", Json{{"assets", assets}}.dump());
    }
    // A signed release of `body` (served slowly through `drip`) offered on
    // `os` and accepted in `answers`: its progress dialog, once it is up.
    UpdateProgressDialog* start_download(const std::string& body, const std::string& drip, OsKind os, bool silent,
                                         BoxAnswers& answers) {
        // The signature covers the tag and the file name as well as the body, so all three must
        // match what publish() and SetUp() serve.
        publish(body, base64(key.sign_release("v2026-alpha16", "pellix_messenger.zip", body)), drip);
        open(os);
        answers.accept_offer = true;
        frame_->on_check_updates(silent);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. On a timeout the result is null, so callers check it before use.
        EXPECT_TRUE(test::pump_until([&] { return frame_->updates().progress_dialog() != nullptr; }, 10s));
        return frame_->updates().progress_dialog();
    }
    // Waits until the check, the download and the notices are all quiet. The notices count too: a
    // finished check may still have its box waiting in the queue, and a test that looked at boxes
    // then would miss it.
    bool settle() {
        return test::pump_until([&] {
            return !frame_->updates().checking() && !frame_->updates().downloading() && !frame_->notices().showing() &&
                   frame_->notices().queue().waiting() == 0;
        }, 15s);
    }
    void TearDown() override {
        // Null when the test ended before open() made a window.
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
            // Destroy() puts off deleting a top-level window until the event loop is idle. Pumping
            // here lets that happen while the members its hooks refer to still exist.
            test::pump_for(50ms);
        }
    }

    test::HttpTestServer server{"server"};
    // The configuration lives in dir and downloads go to temp, so an empty temp means that no
    // partial file was left behind.
    test::TempDir dir, temp;
    fs::path conf;
    TestKey key;
    UserSettings settings_{Json::object()};
    MainFrame* frame_ = nullptr;
    std::vector<fs::path> installed;
    std::vector<std::string> opened;
    int left = 0;
    // No installation started, the program stays, no download is left.
    void expect_nothing_installed() const {
        EXPECT_TRUE(installed.empty());
        EXPECT_EQ(left, 0);
        EXPECT_TRUE(fs::is_empty(temp.path()));
    }
};

TEST_F(UpdateWindowsTest, TheButtonTellsEveryOutcomeAndTheSilentCheckOnlyAnOffer) {
    open(OsKind::Windows);
    BoxAnswers answers;
    // Newer release, declined: nothing is downloaded.
    frame_->on_check_updates(false);
    // The call returns with the check still running, and the button stays disabled until it ends.
    EXPECT_FALSE(check_button()->IsEnabled());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(check_button()->IsEnabled());
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].first, "Update Available");
    // The expected text takes the running version from VERSION_TAG, not from the local_tag set in
    // open().
    EXPECT_EQ(answers.boxes[0].second, "A new version is available: v2026-alpha16\nYou are currently running " +
                                           std::string(VERSION_TAG) + ".\n\nWould you like to download and install it?");

    // The same release: "No Updates" from the button, nothing when silent.
    server.write("repos/o/r/releases/latest", Json{{"tag_name", "v2026-alpha15.3"}}.dump());
    // Emptied before each further check, so the counts below belong to that check alone.
    answers.boxes.clear();
    frame_->on_check_updates(true);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(answers.boxes.empty());
    frame_->on_check_updates(false);
    ASSERT_TRUE(settle());
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].first, "No Updates");
    EXPECT_EQ(answers.boxes[0].second, "You are running the latest version, " + std::string(VERSION_TAG) + ".");

    // A client.conf that cannot be read: told by the button, not when silent.
    conf = dir.write("client.conf", "text before any section\n");
    answers.boxes.clear();
    frame_->on_check_updates(true);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(answers.boxes.empty());
    frame_->on_check_updates(false);
    ASSERT_TRUE(settle());
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].first, "Update Check Failed");
    // rfind with position 0 tests for a prefix; the reason that follows is left open.
    EXPECT_EQ(answers.boxes[0].second.rfind("Could not check for updates:\n", 0), 0u);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(installed.empty());
}

TEST_F(UpdateWindowsTest, AVerifiedDownloadIsInstalledWhileTheSessionGoesOn) {
    std::string body(1024 * 1024, 'u');
    BoxAnswers answers;
    // Started by a silent check, which still shows the offer when there is a newer release.
    UpdateProgressDialog* progress = start_download(body, "/_drip/40", OsKind::Windows, true, answers);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->GetTitle(), "Downloading Update");
    EXPECT_FALSE(frame_->IsEnabled());  // the rest of the program waits
    ASSERT_TRUE(test::pump_until([&] { return progress->IsShownOnScreen(); }));
    test::point_at(progress);
    test::check_keyboard_access(progress);
    test::check_layout(progress);
    // A chat line from the server arrives while the download runs.
    std::atomic<bool> delivered{false};
    // Posted to the GUI thread, so it must run while the progress dialog is open and the main
    // window is disabled.
    post_to_gui([&] {
        frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                    {{"action", "msg"}, {"from", "bob"}, {"msg", "hi"}, {"time", "2026-03-01T15:04:05"}}});
        delivered = true;
    });
    ASSERT_TRUE(test::pump_until([&] { return delivered.load(); }, 2s));
    // Shows that the line came in during the download and not after it, which is why the body is
    // served slowly.
    EXPECT_TRUE(frame_->updates().downloading());
    ASSERT_TRUE(test::pump_until([&] { return progress->percent() > 0; }, 10s));
    EXPECT_TRUE(progress->message().StartsWith("Downloaded "));
    ASSERT_TRUE(settle());
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].filename(), "pellix_update.zip");
    EXPECT_EQ(fs::file_size(installed[0]), body.size());
    // The program is asked to leave once, after the installation has started without an error.
    EXPECT_EQ(left, 1);
    EXPECT_TRUE(frame_->IsEnabled());
    ASSERT_EQ(answers.boxes.size(), 1u);  // the offer, and no error
    // The line that arrived during the download waits in its conversation.
    ChatDialog* bob = frame_->open_chat("bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->history().rows().back().text, "hi");
}

TEST_F(UpdateWindowsTest, ATamperedDownloadIsNeverInstalled) {
    std::string body = "archive";
    // The signature is made for "archive" but the server sends "archive!", so the download
    // completes and then fails verification.
    publish(body + "!", base64(key.sign_release("v2026-alpha16", "pellix_messenger.zip", body)));
    open(OsKind::MacOS);
    BoxAnswers answers;
    answers.accept_offer = true;
    frame_->on_check_updates(false);
    // The first box is the offer, the second the error.
    ASSERT_TRUE(test::pump_until([&] { return answers.boxes.size() == 2; }, 15s));
    ASSERT_TRUE(settle());
    EXPECT_EQ(answers.boxes[1].first, "Update Error");
    EXPECT_EQ(answers.boxes[1].second,
              "Download failed:\nThe update's signature does not match; the file may have been altered, so it was "
              "not installed.");
    expect_nothing_installed();
    EXPECT_TRUE(frame_->IsEnabled());
}

TEST_F(UpdateWindowsTest, CancelStopsTheDownloadAndInstallsNothing) {
    // Four times the size used in the install test, to leave time for the click before the last
    // byte.
    std::string body(4 * 1024 * 1024, 'c');
    BoxAnswers answers;
    UpdateProgressDialog* progress = start_download(body, "/_drip/50", OsKind::Windows, false, answers);
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(test::pump_until([&] { return progress->percent() > 0; }, 10s));
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(progress->cancel_button());
    // ProcessEvent runs the handlers at once, and the event travels up from the button to the
    // dialog as a real click would.
    progress->cancel_button()->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(frame_->updates().downloading());
    expect_nothing_installed();
    ASSERT_EQ(answers.boxes.size(), 1u);  // the offer only: a cancel is not an error
    EXPECT_TRUE(frame_->IsEnabled());
}

// A ban, logout or exit closes the session's modal dialogs before its
// windows go: the progress dialog is one of them.
TEST_F(UpdateWindowsTest, TheSessionsEndStopsADownload) {
    std::string body(4 * 1024 * 1024, 'e');
    BoxAnswers answers;
    ASSERT_NE(start_download(body, "/_drip/50", OsKind::MacOS, true, answers), nullptr);
    EXPECT_GE(ModalDialogs::count(), 1u);
    ModalDialogs::end_all();
    // end_all() asks the dialogs to close; their modal loops return as events are pumped, so the
    // count is waited for.
    ASSERT_TRUE(test::pump_until([&] { return ModalDialogs::count() == 0; }, 2s));
    EXPECT_TRUE(frame_->IsEnabled());
    // The dialog can be gone before the download has removed its file, so the directory gets a
    // longer wait of its own.
    ASSERT_TRUE(test::pump_until([&] { return fs::is_empty(temp.path()); }, 10s));
    // Gives a late installation, exit or error box time to appear before the checks that none did.
    test::pump_for(200ms);
    expect_nothing_installed();
    EXPECT_EQ(answers.boxes.size(), 1u);
}

TEST_F(UpdateWindowsTest, OnLinuxTheOfferOpensTheReleasePage) {
    open(OsKind::Linux);
    BoxAnswers answers;
    answers.accept_offer = true;
    frame_->on_check_updates(false);
    ASSERT_TRUE(settle());
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_TRUE(answers.boxes[0].second.ends_with(
        "Would you like to open its release page?\nhttps://github.com/o/r/releases/tag/v2026-alpha16"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://github.com/o/r/releases/tag/v2026-alpha16"}));
    // The asset list was not even requested: on Linux the tag from the latest reply is enough to
    // build the page's address.
    for (const Json& r : server.requests()) EXPECT_EQ(r.value("path", "").find("/releases/tags/"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
}  // namespace pellix
