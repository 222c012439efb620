// The settings dialog: the General, Audio, Administration and Announcements
// pages over the
// user settings and client.conf. Thin: what the controls show and what Apply
// writes are in settings_model.h. The dialog only reads the settings; the
// main window applies form() when the dialog ends with "&Apply".
//
// Each page is built by a function of its own and added to the notebook in
// the constructor; a new page adds its builder there and its fields to
// SettingsForm. GUI thread only, except where a member says otherwise.
#pragma once

#include "app/gui_post.h"
#include "config/user_settings.h"
#include "ui/prefs/settings_model.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

class wxCheckBox;
class wxChoice;
class wxNotebook;
class wxPanel;
class wxSlider;
class wxTextCtrl;

namespace pellix {

// What the dialog asks of the main window. Every member may be empty.
struct SettingsServices {
    // The sound packs offered at once (no network): "none", "default" and
    // the local pack folders.
    std::vector<std::string> local_packs = {"none", "default"};
    // The whole list, the server's packs included. Runs on a worker thread
    // and may take seconds (it asks the sound-pack server for its
    // manifest); it must hold only values. The dialog opens at once and
    // fills its list when the answer arrives.
    std::function<std::vector<std::string>()> fetch_packs;
    // Plays a sample of `pack` at `volume` (0 to 100) without waiting for it.
    std::function<void(const std::string& pack, int volume)> preview_sound;
    // "C&hange Password...": the change-password flow over `parent`.
    std::function<void(wxWindow* parent)> change_password;
    // The Administration page's buttons.
    std::function<void()> open_admin_console;
    std::function<void()> open_bot_rules;
    std::function<void()> open_group_policy;
};

class SettingsDialog : public wxDialog {
public:
    // How long the volume slider rests before its sample plays.
    static constexpr int kPreviewDelayMs = 250;

    SettingsDialog(wxWindow* parent, const UserSettings& settings, const ClientConfAdminValues& admin,
                   SettingsServices services);

    // Every control's value.
    SettingsForm form() const;
    MessagePolicy message_policy() const;
    RestartRequest restart_requested() const;

    // Enables "Set selected pack as default sound pack" for a pack other
    // than "none" and "default"; its tick stays either way.
    void on_sound_pack_changed(wxCommandEvent&);
    // The whole pack list (from fetch_packs): the choice keeps what the user
    // picked meanwhile, else shows the stored pack, else "default".
    void on_packs_listed(const std::vector<std::string>& packs);
    bool packs_pending() const { return packs_pending_; }
    // Plays the sample of the chosen pack at the slider's volume.
    void preview_volume();

    wxNotebook* notebook() const { return notebook_; }
    wxChoice* pack_choice() const { return pack_; }
    wxCheckBox* set_default_box() const { return set_default_; }
    wxSlider* volume_slider() const { return volume_; }

private:
    wxPanel* build_general_page(wxNotebook* book, const SettingsForm& form);
    wxPanel* build_audio_page(wxNotebook* book, const SettingsForm& form, const UserSettings& settings);
    wxPanel* build_admin_page(wxNotebook* book, const SettingsForm& form);
    wxPanel* build_announcements_page(wxNotebook* book, const SettingsForm& form);
    void fill_packs(const std::vector<std::string>& packs, const std::string& select);
    void on_key(wxKeyEvent& event);

    SettingsServices services_;
    std::string stored_pack_;  // what the settings hold, as the list would show it
    bool pack_touched_ = false;
    bool packs_pending_ = false;
    wxTimer preview_timer_;
    GuiGuard guard_;  // the pack list of a closed dialog is dropped

    wxNotebook* notebook_ = nullptr;
    // General
    std::vector<wxCheckBox*> chat_flags_;
    wxChoice* enter_ = nullptr;
    wxChoice* escape_ = nullptr;
    wxCheckBox* double_escape_ = nullptr;
    // Audio
    wxChoice* pack_ = nullptr;
    wxCheckBox* set_default_ = nullptr;
    wxSlider* volume_ = nullptr;
    wxSlider* call_input_ = nullptr;
    wxSlider* call_output_ = nullptr;
    // Administration
    wxTextCtrl* host_ = nullptr;
    wxTextCtrl* port_ = nullptr;
    wxTextCtrl* cafile_ = nullptr;
    wxTextCtrl* feed_url_ = nullptr;
    wxTextCtrl* preferred_repo_ = nullptr;
    wxTextCtrl* fallback_repos_ = nullptr;
    wxCheckBox* restart_ = nullptr;
    wxTextCtrl* restart_delay_ = nullptr;
    wxTextCtrl* edit_window_ = nullptr;
    wxTextCtrl* undo_window_ = nullptr;
    wxCheckBox* cross_server_ = nullptr;
    // Announcements: per row of announce_kinds(), its sound, notification
    // and speech boxes.
    struct AnnounceRow {
        wxCheckBox* sound = nullptr;
        wxCheckBox* notify = nullptr;
        wxCheckBox* speak = nullptr;
    };
    std::vector<AnnounceRow> announce_rows_;

public:
    const std::vector<AnnounceRow>& announce_rows() const { return announce_rows_; }
};

}  // namespace pellix
