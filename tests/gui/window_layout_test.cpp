// How the windows lay out on the desktop, beyond the layout check that
// every window test runs: rows of buttons that wrap in order with equal
// cells, long texts that scroll inside their box, chat rows that wrap to
// the window's width, and the diagnostic upload's progress box.
#include "app/modal_dialogs.h"
#include "diagnostics/report_prompt.h"
#include "support/gui_helpers.h"
#include "support/http_test_server.h"
#include "support/layout_check.h"
#include "support/test_server.h"
#include "ui/account/login_dialog.h"
#include "ui/chat/chat_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// Until the window has taken a new size and laid it out.
void settle(wxWindow* window) {
    wxSize last = window->GetSize();
    for (int i = 0; i < 20; ++i) {
        test::pump_for(100ms);
        if (window->GetSize() == last) break;
        last = window->GetSize();
    }
}

std::string joined(const std::vector<std::string>& faults) {
    std::string out;
    for (const auto& f : faults) out += "\n  " + f;
    return out;
}

class WindowLayoutTest : public ::testing::Test {
protected:
    MainFrame* open(std::initializer_list<const char*> contacts) {
        MainFrameHooks hooks;
        hooks.send = [](const Json&) { return true; };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        EXPECT_TRUE(test::show_and_point(frame_));
        Json list = Json::array();
        for (const char* u : contacts) list.push_back({{"user", u}, {"online", true}, {"blocked", 0}});
        frame_->on_session_message(
            {"contact_list", SessionTarget::MainWindow, {{"action", "contact_list"}, {"contacts", list}}});
        return frame_;
    }
    void TearDown() override {
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
            test::pump_for(50ms);
        }
    }
    UserSettings settings_;
    MainFrame* frame_ = nullptr;
};

// The contact list's rows never set the window's width: a long name is cut
// off on screen (and read whole), the window keeps its minimum width.
TEST_F(WindowLayoutTest, ALongContactNameDoesNotWidenTheMainWindow) {
    open({"bob", "bo"});
    settle(frame_);
    const int min_width = frame_->GetMinSize().x;
    const std::string long_name(120, 'w');
    Json list = Json::array({{{"user", "bob"}, {"online", true}, {"blocked", 0}},
                             {{"user", "bo"}, {"online", true}, {"blocked", 0}},
                             {{"user", long_name}, {"online", true}, {"blocked", 0}}});
    frame_->on_session_message(
        {"contact_list", SessionTarget::MainWindow, {{"action", "contact_list"}, {"contacts", list}}});
    settle(frame_);
    auto* contacts = test::find_child<wxListBox>(frame_, [](wxListBox*) { return true; });
    ASSERT_NE(contacts, nullptr);
    ASSERT_EQ(contacts->GetCount(), 3u);
    // Choosing bob relabels the buttons, which lays the window out again.
    int bob = wxNOT_FOUND;
    for (unsigned i = 0; i < contacts->GetCount(); ++i)
        if (contacts->GetString(i).StartsWith("bob")) bob = static_cast<int>(i);
    ASSERT_NE(bob, wxNOT_FOUND);
    contacts->SetSelection(bob);
    wxCommandEvent select(wxEVT_LISTBOX, contacts->GetId());
    select.SetInt(bob);
    contacts->GetEventHandler()->ProcessEvent(select);
    settle(frame_);
    ASSERT_TRUE(test::button_starting(frame_, "&Start Chat with bob"));
    EXPECT_EQ(frame_->GetMinSize().x, min_width);
    EXPECT_TRUE(test::layout_faults(frame_).empty()) << joined(test::layout_faults(frame_));
}

// The main window's two rows of buttons at several widths: every label
// whole, the cells of a row equally wide, and in their order from left to
// right and then top to bottom; the narrowest width wraps them.
TEST_F(WindowLayoutTest, MainWindowButtonRowsWrapInOrderWithEqualCells) {
    open({"bob", "alexandria.montgomery-whitfield"});
    auto* list = test::find_child<wxListBox>(frame_, [](wxListBox*) { return true; });
    ASSERT_NE(list, nullptr);
    list->SetSelection(1);
    wxCommandEvent select(wxEVT_LISTBOX, list->GetId());
    select.SetInt(1);
    list->GetEventHandler()->ProcessEvent(select);
    settle(frame_);
    const std::vector<std::vector<wxString>> rows = {
        {"&Block ", "&Add Contact", "&Start Chat", "Send &File", "&Delete"},
        {"Server &Info", "Set Stat&us...", "User Director&y", "Use Ser&ver Side Commands", "Se&ttings...",
         "Check for U&pdates", "L&ogout", "E&xit"}};
    const wxSize start = frame_->GetSize();
    const struct {
        const char* what;
        int width;
    } widths[] = {{"starting", start.x}, {"narrowest", frame_->GetMinSize().x}, {"wide", 1200}};
    bool wrapped_at_narrowest = false;
    for (const auto& w : widths) {
        SCOPED_TRACE(w.what);
        frame_->SetSize(wxSize(w.width, frame_->GetSize().y));
        settle(frame_);
        EXPECT_TRUE(test::layout_faults(frame_).empty()) << joined(test::layout_faults(frame_));
        for (const auto& labels : rows) {
            std::vector<wxRect> cells;
            for (const auto& label : labels) {
                wxButton* b = test::button_starting(frame_, label);
                ASSERT_NE(b, nullptr) << label;
                cells.push_back(b->GetRect());
            }
            for (size_t i = 1; i < cells.size(); ++i) {
                EXPECT_EQ(cells[i].GetSize(), cells[0].GetSize()) << labels[i];
                const bool next_in_row = cells[i].y == cells[i - 1].y && cells[i].x > cells[i - 1].x;
                const bool next_row = cells[i].y > cells[i - 1].y && cells[i].x <= cells[i - 1].x;
                EXPECT_TRUE(next_in_row || next_row) << labels[i] << " does not follow " << labels[i - 1];
                if (next_row && std::string(w.what) == "narrowest") wrapped_at_narrowest = true;
            }
        }
    }
    EXPECT_TRUE(wrapped_at_narrowest);
}

// A long welcome text scrolls inside the server box: the dialog stays on
// the screen and nothing is pushed out of view; a screen reader still gets
// the whole text.
TEST(WindowLayout, ALongWelcomeTextScrollsInsideItsBox) {
    test::TestServer server;
    std::string motd;
    for (int i = 0; i < 100; ++i) motd += "News line " + std::to_string(i) + " about the server. ";
    server.auto_reply("get_welcome", {{"action", "welcome_info"}, {"enabled", true}, {"pre_login", motd}});
    server.auto_reply("server_info", {{"action", "server_info_response"}, {"online_users", 4}});
    Json entries = Json::array({server_entry_to_json({"Alpha", "localhost", server.port(), test::ca_file(), true})});
    UserSettings settings(Json{{"username", "ann"}, {"server_entries", entries}, {"primary_server_name", "Alpha"}});
    LoginDialogServices services;
    services.has_passkey = [](const std::string&, const ServerEntry&) { return false; };
    services.limits.reply_timeout = 3s;
    LoginDialog dialog(nullptr, settings, std::nullopt, services);
    ASSERT_TRUE(test::show_and_point(&dialog));
    ASSERT_TRUE(test::pump_until([&] { return dialog.previews_pending() == 0; }, 10s));
    settle(&dialog);
    ASSERT_TRUE(dialog.welcome_text().StartsWith(wxString::FromUTF8(motd.substr(0, 40))));
    EXPECT_TRUE(dialog.welcome_text().Contains("News line 99 "));
    EXPECT_LE(dialog.GetSize().y, wxDisplay(0u).GetClientArea().height);
    test::check_layout(&dialog);
    dialog.Hide();
}

// Every chat row wraps to the list's width: nothing is left to scroll
// sideways at any width, a long message takes several lines, and each
// message stays one row.
TEST_F(WindowLayoutTest, ChatRowsWrapToTheWindowWidth) {
    open({"bob"});
    const std::string long_text =
        "Hi ann! Did you get the file I sent yesterday? It has the notes from the meeting, the plan for next week "
        "and a long list of things we still have to decide before the release goes out to everyone.";
    for (int i = 0; i < 4; ++i) {
        frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                    {{"action", "msg"}, {"from", "bob"}, {"msg", i % 2 ? "ok" : long_text},
                                     {"time", "2026-12-16T16:50:00"}}});
    }
    ChatDialog* chat = frame_->open_chat("bob");
    ASSERT_TRUE(test::show_and_point(chat));
    wxListBox* list = chat->history_list();
    ASSERT_EQ(list->GetCount(), 4u);
    GtkTreeView* view = list->m_treeview;
    const wxSize start = chat->GetSize();
    for (int width : {start.x, chat->GetMinSize().x, 900}) {
        SCOPED_TRACE(width);
        chat->SetSize(wxSize(width, start.y));
        settle(chat);
        // The tree view measures its rows while idle.
        test::pump_for(300ms);
        GtkAdjustment* sideways = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(view));
        EXPECT_LE(gtk_adjustment_get_upper(sideways), gtk_adjustment_get_page_size(sideways))
            << "a row is wider than the list";
        GdkRectangle long_row{}, short_row{};
        GtkTreePath* first = gtk_tree_path_new_from_indices(0, -1);
        GtkTreePath* second = gtk_tree_path_new_from_indices(1, -1);
        gtk_tree_view_get_background_area(view, first, nullptr, &long_row);
        gtk_tree_view_get_background_area(view, second, nullptr, &short_row);
        gtk_tree_path_free(first);
        gtk_tree_path_free(second);
        EXPECT_GT(long_row.height, short_row.height + 10) << "the long message is not wrapped";
    }
    EXPECT_EQ(list->GetCount(), 4u);
    chat->SetSize(start);
    settle(chat);
    test::check_layout(chat);
}

// The progress box of a diagnostic upload, while the upload waits.
TEST(WindowLayout, DiagnosticUploadProgressBox) {
    test::HttpTestServer server;
    test::TempDir dir;
    ReportEnvironment env;
    env.log_path = dir.path() / "none.log";
    ReportSettings settings;
    settings.log_submit_url = server.base_url() + "/_slow/60000";
    bool checked = false;
    wxTimer checker;
    checker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxGenericProgressDialog* box = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* b = dynamic_cast<wxGenericProgressDialog*>(w); b && b->IsShownOnScreen()) box = b;
        if (!box || server.requests().empty()) return;
        checker.Stop();
        test::point_at(box);
        test::check_layout(box);
        checked = true;
        ModalDialogs::end_all();
    });
    checker.Start(50);
    auto result = upload_report_with_progress(nullptr, settings, "test", env);
    checker.Stop();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace pellix
