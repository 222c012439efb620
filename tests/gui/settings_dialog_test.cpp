// The settings dialog as a real window, and the main window applying it.
#include "support/expect_modal.h"
#include "support/gui_helpers.h"
#include "support/http_test_server.h"
#include "support/keyboard_check.h"
#include "support/layout_check.h"
#include "support/pulse_server.h"
#include "media/sound_packs.h"
#include "ui/main/main_frame.h"
#include "ui/prefs/settings_dialog.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace pellix {
namespace {

using namespace std::chrono_literals;
using test::ExpectWith;
namespace fs = std::filesystem;

// The whole label is compared, so a label changed in the dialog has to change in these tests too.
// Callers use the result without a null check.
wxCheckBox* check_box(wxWindow* root, const wxString& label) {
    return test::find_child<wxCheckBox>(root, [&](wxCheckBox* c) { return c->GetLabel() == label; });
}

// The entry a label names (the next control after it).
wxTextCtrl* entry_after(wxWindow* root, const wxString& label) {
    wxStaticText* text = test::find_child<wxStaticText>(root, [&](wxStaticText* t) { return t->GetLabel() == label; });
    if (!text) return nullptr;
    bool after = false;
    // Children come in the order they were created (or were put in tab order), not by where they
    // appear on screen, so an entry is found only if it directly follows its label under the same
    // parent.
    for (wxWindow* sibling : text->GetParent()->GetChildren()) {
        // Only the very next sibling is looked at: if it is not a text entry, the cast gives null
        // rather than searching on.
        if (sibling == text) after = true;
        else if (after) return dynamic_cast<wxTextCtrl*>(sibling);
    }
    return nullptr;
}

// SetStringSelection changes the choice without sending an event, so the event a user's pick would
// cause is sent by hand. It carries no index or text, so a handler has to read the choice itself.
void choose(wxChoice* choice, const wxString& entry) {
    choice->SetStringSelection(entry);
    wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
    e.SetEventObject(choice);
    choice->GetEventHandler()->ProcessEvent(e);
}

// As with choose(), SetValue sends no event. The position is put in the event as well as the
// control, so a handler may read either.
void slide(wxSlider* slider, int value) {
    slider->SetValue(value);
    wxCommandEvent e(wxEVT_SLIDER, slider->GetId());
    e.SetEventObject(slider);
    e.SetInt(value);
    slider->GetEventHandler()->ProcessEvent(e);
}

// Every page passes the keyboard, screen-reader and layout checks, and
// Ctrl+Tab and Ctrl+PageDown (with Shift and PageUp back) go round the pages
// from wherever the focus is.
TEST(SettingsDialogTest, PagesAreKeyboardCompleteAndNamed) {
    UserSettings settings(Json{{"escape_main_action", "hide"}, {"soundpack", ""}});
    auto* d = new SettingsDialog(nullptr, settings, read_client_conf_admin_values("no-such-folder/client.conf"), {});
    ASSERT_TRUE(test::show_and_point(d));
    wxNotebook* book = d->notebook();
    ASSERT_EQ(book->GetPageCount(), 4u);
    EXPECT_EQ(book->GetPageText(0), "General");
    EXPECT_EQ(book->GetPageText(1), "Audio");
    EXPECT_EQ(book->GetPageText(2), "Administration");
    EXPECT_EQ(book->GetPageText(3), "Announcements");
    // The choice is recognised by its contents, three entries with "Quit app" last, so adding or
    // reordering entries makes this search fail.
    auto* escape = test::find_child<wxChoice>(d, [](wxChoice* c) { return c->GetCount() == 3 && c->GetString(2) == "Quit app"; });
    ASSERT_NE(escape, nullptr);
    EXPECT_EQ(escape->GetStringSelection(), "Quit app");
    EXPECT_EQ(d->pack_choice()->GetStringSelection(), "none");
    EXPECT_FALSE(d->set_default_box()->IsEnabled());
    for (size_t page = 0; page < book->GetPageCount(); ++page) {
        SCOPED_TRACE(book->GetPageText(page).utf8_string());
        // ChangeSelection switches the page without sending page-change events. The pump after it
        // lets the new page be laid out and painted before it is checked.
        book->ChangeSelection(page);
        test::pump_for(100ms);
        test::check_keyboard_access(d);
        test::check_layout(d);
    }

    book->ChangeSelection(0);
    test::pump_for(50ms);
    // The key steps start with the focus on a control inside a page, not on the tabs, which is the
    // harder case for the page keys.
    check_box(d, "Show typing indicators")->SetFocus();
    // One key press and the page that must be selected after it.
    struct Step {
        int key;
        int modifiers;
        int page;
    };
    // Each step starts from the page the one before it left, so the order matters: 0 to 1, 2, 3,
    // round to 0, back round to 3, then back to 2. Both directions are covered, and the wrap at
    // each end.
    for (const Step& s : {Step{WXK_TAB, wxMOD_CONTROL, 1}, Step{WXK_PAGEDOWN, wxMOD_CONTROL, 2},
                          Step{WXK_TAB, wxMOD_CONTROL, 3}, Step{WXK_TAB, wxMOD_CONTROL, 0},
                          Step{WXK_PAGEUP, wxMOD_CONTROL, 3}, Step{WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT, 2}}) {
        // The simulator sends real key presses to whichever window has the focus, so the dialog is
        // brought to the front before each one.
        d->Raise();
        test::point_at(d);
        wxUIActionSimulator().Char(s.key, s.modifiers);
        // The key arrives through the event loop some time after Char returns, so the page is
        // waited for, not read at once.
        EXPECT_TRUE(test::pump_until([&] { return book->GetSelection() == s.page; }, 2000ms))
            << "key " << s.key << " with " << s.modifiers << " left page " << book->GetSelection();
        // The focus stays in the dialog, so the next key reaches it too.
        wxWindow* focus = wxWindow::FindFocus();
        EXPECT_TRUE(focus && wxGetTopLevelParent(focus) == d);
    }
    // Destroy on a top-level window only schedules its deletion; the pump lets that happen before
    // the next test opens its own windows.
    d->Destroy();
    test::pump_for(50ms);
}

// The Announcements page shows one row per event with the switches in
// force (the General flags' defaults or the stored choice), and the boxes
// are reached and ticked from the keyboard.
TEST(SettingsDialogTest, AnnouncementsPageShowsAndTicksTheSwitches) {
    // Only one switch is stored under "announcements", so every other row has to get its value
    // from a default or from the general flag.
    UserSettings settings(Json{{"incoming_alert_on_message", true},
                               {"announcements", Json{{"server_alert", Json{{"sound", false}}}}}});
    auto* d = new SettingsDialog(nullptr, settings, read_client_conf_admin_values("no-such-folder/client.conf"), {});
    ASSERT_TRUE(test::show_and_point(d));
    const auto& rows = d->announce_rows();
    ASSERT_EQ(rows.size(), announce_kinds().size());
    // A row is picked by the number of its enum value, so the dialog's rows must stay in enum
    // order. The size check above keeps the index in range.
    auto row = [&](AnnounceKind k) { return rows[static_cast<std::size_t>(k)]; };
    EXPECT_TRUE(row(AnnounceKind::MessageUnfocused).sound->GetValue());
    EXPECT_TRUE(row(AnnounceKind::MessageUnfocused).notify->GetValue());
    EXPECT_FALSE(row(AnnounceKind::MessageFocused).sound->GetValue());
    // The stored server_alert entry names only "sound". That switch is off while notify stays on:
    // a partial entry overrides just what it names.
    EXPECT_FALSE(row(AnnounceKind::ServerAlert).sound->GetValue());
    EXPECT_TRUE(row(AnnounceKind::ServerAlert).notify->GetValue());
    EXPECT_FALSE(row(AnnounceKind::TypingStarted).sound->IsEnabled());
    EXPECT_TRUE(row(AnnounceKind::TypingStarted).speak->GetValue());

    // Page 3 must be showing before the focus is set, since a control on a hidden page cannot take
    // key presses.
    d->notebook()->ChangeSelection(3);
    test::pump_for(100ms);
    wxCheckBox* speak = row(AnnounceKind::ContactOnline).speak;
    speak->SetFocus();
    // This wait is not checked itself; if the focus never arrives, the space bar does not tick the
    // box and the check after it fails.
    test::pump_until([&] { return wxWindow::FindFocus() == speak; }, 2000ms);
    d->Raise();
    test::point_at(d);
    wxUIActionSimulator().Char(WXK_SPACE);
    EXPECT_TRUE(test::pump_until([&] { return speak->GetValue(); }, 2000ms));
    // The form is read from the controls, so it must show both the tick just made and the stored
    // server_alert switch, which nobody touched.
    SettingsForm form = d->form();
    EXPECT_EQ(form.announcements[static_cast<std::size_t>(AnnounceKind::ContactOnline)],
              (AnnounceSwitches{true, true, true}));
    EXPECT_EQ(form.announcements[static_cast<std::size_t>(AnnounceKind::ServerAlert)],
              (AnnounceSwitches{false, true, false}));
    d->Destroy();
    test::pump_for(50ms);
}

// The dialog opens before the sound-pack server has answered and fills the
// list when it does; a pack no longer offered falls back to "default", a
// pack the user picked meanwhile stays, and an answer for a closed dialog is
// dropped.
TEST(SettingsDialogTest, PackListArrivesWithoutBlockingTheDialog) {
    // A pack list the test hands over when it chooses. The future is made from the promise, so
    // answer must stay declared before it; sharing the future lets the fetch function hold its own
    // copy.
    struct Fetch {
        std::promise<std::vector<std::string>> answer;
        std::shared_future<std::vector<std::string>> future = answer.get_future().share();
    };
    auto open = [](const UserSettings& settings, const std::shared_ptr<Fetch>& fetch) {
        SettingsServices services;
        services.local_packs = {"default", "none", "local"};
        // This blocks until the test sets the answer. The test does that later on the GUI thread,
        // so a dialog that called this on the GUI thread would hang here for good.
        services.fetch_packs = [future = fetch->future] { return future.get(); };
        // The local services end on return, and callers pass temporary settings, so the dialog
        // needs its own copy of anything it uses later.
        return new SettingsDialog(nullptr, settings, {}, services);
    };
    auto names = [](wxChoice* c) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < c->GetCount(); ++i) out.push_back(c->GetString(i).utf8_string());
        return out;
    };

    // Stored "retro" is not local: shown (and kept by an early Apply) until
    // the server's list says it is gone.
    auto fetch = std::make_shared<Fetch>();
    SettingsDialog* d = open(UserSettings(Json{{"soundpack", "retro"}}), fetch);
    ASSERT_TRUE(test::show_and_point(d));
    EXPECT_TRUE(d->packs_pending());
    EXPECT_EQ(d->pack_choice()->GetStringSelection(), "retro");
    EXPECT_TRUE(d->set_default_box()->IsEnabled());
    // Ticked while "retro" is still selected, so the checks after the answer can tell a greyed-out
    // box from a cleared one.
    d->set_default_box()->SetValue(true);
    fetch->answer.set_value({"default", "local", "none", "ocean"});
    // The answer is taken in by the event loop, so the old list would still be there right after
    // set_value. Afterwards "ocean" is new and "retro" is gone, which forces the fallback.
    ASSERT_TRUE(test::pump_until([&] { return !d->packs_pending(); }));
    EXPECT_EQ(names(d->pack_choice()), (std::vector<std::string>{"default", "local", "none", "ocean"}));
    EXPECT_EQ(d->pack_choice()->GetStringSelection(), "default");
    EXPECT_EQ(d->form().soundpack, "default");
    // Greyed out for "default", the tick kept.
    EXPECT_FALSE(d->set_default_box()->IsEnabled());
    EXPECT_TRUE(d->set_default_box()->GetValue());
    choose(d->pack_choice(), "ocean");
    EXPECT_TRUE(d->set_default_box()->IsEnabled());
    d->Destroy();

    // The user's choice made while the list was loading stays.
    fetch = std::make_shared<Fetch>();
    d = open(UserSettings(Json{{"soundpack", "ocean"}}), fetch);
    EXPECT_EQ(d->pack_choice()->GetStringSelection(), "ocean");
    // The server offers "ocean" as well, so the stored pack would still be valid. Ending on
    // "local" therefore shows that the pick made meanwhile won, not the fallback.
    choose(d->pack_choice(), "local");
    fetch->answer.set_value({"default", "local", "none", "ocean"});
    ASSERT_TRUE(test::pump_until([&] { return !d->packs_pending(); }));
    EXPECT_EQ(d->pack_choice()->GetStringSelection(), "local");
    d->Destroy();

    // Closed before the answer: the answer is dropped.
    fetch = std::make_shared<Fetch>();
    d = open(UserSettings(), fetch);
    d->Destroy();
    // The pump lets the dialog really be deleted before the answer is set; otherwise the answer
    // could still find it alive.
    test::pump_for(50ms);
    fetch->answer.set_value({"default", "none", "late"});
    // There is nothing left to compare. The pump gives the late answer time to arrive, and the
    // test passes if handling it does no harm.
    test::pump_for(200ms);
}

// Runs a real main window whose hooks record what it sends and saves, so a test can compare
// settings, messages and client.conf after the dialog closes. Each test calls open() itself,
// because the conf path differs between them.
class SettingsApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf_ = dir_.write("client.conf", "# admin notes\n[server]\nhost = chat.example\nport = 2005\n");
        // The starting values differ from those the tests enter (buttons off, volume 10 or 35), so
        // a change that was applied, or one that leaked through Cancel, shows up.
        settings_ = UserSettings(Json{{"show_main_action_buttons", true}, {"sound_volume", 80}});
    }
    void open(const fs::path& conf) {
        MainFrameHooks hooks;
        hooks.send = [this](const Json& m) {
            sent_.push_back(m);
            return true;
        };
        // Each save stores a copy of the settings as they are at that moment, so the size of
        // saved_ is the number of saves.
        hooks.save_settings = [this] { saved_.push_back(settings_.data()); };
        hooks.client_conf = conf;
        // The window works on the fixture's own settings_, and its hooks hold this, so it must not
        // outlive the fixture.
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        test::show_and_point(frame_);
    }
    void TearDown() override {
        // A test that stops before open() has no window to close. Otherwise the window goes here,
        // while the members its hooks use still exist.
        if (frame_) {
            frame_->exiting = true;
            frame_->Destroy();
            test::pump_for(50ms);
        }
    }
    static std::string read(const fs::path& path) {
        // Binary mode keeps line endings as they are, so comparisons cover the exact bytes. A file
        // that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TempDir dir_;
    fs::path conf_;
    UserSettings settings_;
    std::vector<Json> sent_;
    std::vector<Json> saved_;
    MainFrame* frame_ = nullptr;
};

// The button opens the dialog; Cancel changes no setting and writes no file.
TEST_F(SettingsApplyTest, CancelWritesNothing) {
    open(conf_);
    const Json before = settings_.data();
    const std::string conf_before = read(conf_);
    bool shown = false;
    // Modal dialogs are answered by the expectations only while the first block runs. The block
    // therefore waits for shown after the click, in case the dialog opens later than the click
    // handler returns.
    wxTEST_DIALOG(
        {
            wxButton* button = test::button_starting(frame_, "Se&ttings...");
            ASSERT_NE(button, nullptr);
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
            ASSERT_TRUE(test::pump_until([&] { return shown; }));
        },
        ExpectWith<SettingsDialog>(
            [&](SettingsDialog* d) {
                shown = true;
                // The edits touch a user setting, an admin entry, the restart tick and the volume,
                // so a leak into the settings, client.conf or the sent messages would be caught.
                check_box(d, "Show action buttons in main window")->SetValue(false);
                entry_after(d, "Server port:")->SetValue("4000");
                check_box(d, "Restart server after saving admin settings")->SetValue(true);
                slide(d->volume_slider(), 10);
                return wxID_CANCEL;
            },
            "settings dialog"));
    EXPECT_EQ(settings_.data(), before);
    EXPECT_TRUE(saved_.empty());
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(read(conf_), conf_before);
    EXPECT_TRUE(test::button_starting(frame_, "Se&ttings...")->IsShown());
}

// Apply: every user setting is saved even when client.conf cannot be
// written, the warning box names the error, the action buttons go at once
// and the restart is asked for.
TEST_F(SettingsApplyTest, ApplyWithAnUnwritableConfStillSavesTheSettings) {
    // The parent of this path is an ordinary file, so client.conf cannot be created there whatever
    // rights the test runs with.
    const fs::path blocked = dir_.write("not-a-folder", "x") / "client.conf";
    open(blocked);
    wxString box_text;
    // The expectations are used in order: the settings dialog is answered with OK first, then the
    // warning box it leads to.
    wxTEST_DIALOG(
        {
            wxCommandEvent none;
            frame_->on_settings(none);
        },
        ExpectWith<SettingsDialog>(
            [&](SettingsDialog* d) {
                check_box(d, "Show action buttons in main window")->SetValue(false);
                check_box(d, "Restart server after saving admin settings")->SetValue(true);
                entry_after(d, "Restart delay (seconds):")->SetValue("3600");
                entry_after(d, "Edit window (seconds):")->SetValue("12.5");
                slide(d->volume_slider(), 35);
                return wxID_OK;
            },
            "settings dialog"),
        ExpectWith<wxMessageDialog>(
            [&](wxMessageDialog* box) {
                EXPECT_EQ(box->GetTitle(), "Settings Saved With Warning");
                box_text = box->GetMessage();
                return wxID_OK;
            },
            "warning box"));
    EXPECT_TRUE(box_text.StartsWith("Settings saved, but admin config could not be written:\n")) << box_text;
    // The error text after the fixed opening may vary by system, so it is only required to be
    // there.
    EXPECT_GT(box_text.length(), wxString("Settings saved, but admin config could not be written:\n").length());
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0]["show_main_action_buttons"], false);
    EXPECT_EQ(saved_[0]["sound_volume"], 35);
    // The "12.5" typed into the edit window entry is not stored; 300 is saved, while the other
    // settings on the form still go through.
    EXPECT_EQ(saved_[0]["message_edit_window_seconds"], 300);
    ASSERT_EQ(sent_.size(), 1u);
    // The typed delay "3600" goes out as the number 3600, and the restart is requested even though
    // the conf write failed.
    EXPECT_EQ(sent_[0], (Json{{"action", "schedule_restart"}, {"seconds", 3600}}));
    EXPECT_FALSE(test::button_starting(frame_, "Se&ttings...")->IsShown());
    EXPECT_TRUE(test::button_starting(frame_, "&Add Contact")->IsShown());
    EXPECT_FALSE(fs::exists(blocked));
}

// Port "abc" leaves client.conf as it was and says why; a good port
// rewrites it, keeping the other sections.
TEST_F(SettingsApplyTest, PortMustBeANumber) {
    open(conf_);
    const std::string before = read(conf_);
    auto apply_with_port = [&](const wxString& port, const wxString& title, const wxString& text) {
        wxTEST_DIALOG(
            {
                wxCommandEvent none;
                frame_->on_settings(none);
            },
            ExpectWith<SettingsDialog>(
                [&](SettingsDialog* d) {
                    // In the second round a [server: Backup] section with host b.example comes
                    // first in the file, so this also checks that the host is taken from the plain
                    // [server] section.
                    EXPECT_EQ(entry_after(d, "Server host:")->GetValue(), "chat.example");
                    entry_after(d, "Server port:")->SetValue(port);
                    return wxID_OK;
                },
                "settings dialog"),
            ExpectWith<wxMessageDialog>(
                [&](wxMessageDialog* box) {
                    EXPECT_EQ(box->GetTitle(), title);
                    EXPECT_EQ(box->GetMessage(), text);
                    return wxID_OK;
                },
                "box"));
    };
    apply_with_port("abc", "Settings Saved With Warning",
                    "Settings saved, but admin config could not be written:\nServer port must be a valid number.");
    EXPECT_EQ(read(conf_), before);
    // The bad port stops only the conf write; the user settings were still saved once.
    EXPECT_EQ(saved_.size(), 1u);
    EXPECT_TRUE(sent_.empty());  // no restart asked for

    // The file is replaced while the main window stays open, so the dialog has to read it afresh.
    // It has no port line, so the port must be added, and " 4000 " must lose its spaces.
    dir_.write("client.conf", "[server: Backup]\nhost = b.example\n\n[server]\nhost = chat.example\n");
    apply_with_port(" 4000 ", "Settings Saved", "Settings have been applied.");
    std::string after = read(conf_);
    EXPECT_NE(after.find("[server: Backup]\nhost = b.example\n"), std::string::npos) << after;
    EXPECT_NE(after.find("port = 4000\n"), std::string::npos) << after;
}

// The volume slider's sample reaches the sound server as loud as the
// slider says.
TEST(SettingsDialogSound, VolumePreviewReachesTheSoundServer) {
    test::PulseServer pulse;
    if (!pulse.available()) GTEST_SKIP() << "no PulseAudio server could be started";
    test::TempDir dir;
    dir.write("shipped/default/receive.wav", test::make_wav(4000));  // half a second, peak 3000
    auto sounds = SoundService::create({dir.path() / "shipped", dir.path() / "downloaded"}, system_sound_player(),
                                       [](const std::string&, const std::string&, int) {});
    int previews = 0;
    SettingsServices services;
    services.preview_sound = [&](const std::string& pack, int volume) {
        // Counting the calls lets play_at tell a new preview from an earlier one.
        ++previews;
        sounds->play_sound(preview_sound_settings(SoundSettings{}, pack, volume), "receive.wav");
    };
    auto* d = new SettingsDialog(nullptr, UserSettings(), {}, services);
    ASSERT_TRUE(test::show_and_point(d));
    // Moves the slider and returns the loudest sample heard meanwhile. The count is taken before
    // the move and then waited on, because the preview may start after the slider event has been
    // handled.
    auto play_at = [&](int volume) {
        return pulse.peak_while([&] {
            int before = previews;
            slide(d->volume_slider(), volume);
            return test::pump_until([&] { return previews > before; });
        });
    };
    int full = play_at(100);
    int half = play_at(50);
    // The dialog goes before the checks, because a failed ASSERT returns at once and its preview
    // hook refers to locals of this test.
    d->Destroy();
    test::pump_for(50ms);
    // Silence is ruled out first, which also keeps the division below from dividing by zero.
    ASSERT_GT(full, 0) << "nothing was heard";
    EXPECT_NEAR(full, 3000, 300);
    // Comparing the two measured peaks cancels any overall gain. With full at 3000, half may lie
    // between 1260 and 1740.
    EXPECT_NEAR(static_cast<double>(half) / full, 0.5, 0.08) << half << " against " << full;
}

}  // namespace
}  // namespace pellix
