/*
 * Runs one conversation window: it turns keys, clicks and timer ticks into calls on the chat
 * models, then shows and sends what they decide. Enter reaches on_send() through run_enter(),
 * while the Send button calls it directly; a sent message becomes a history row only after its
 * line is written or the remote delivery succeeds. The list control and history_ hold the same
 * rows in the same order, so each insertion or removal must be made in both. Closing hides the
 * window, so its state carries over to the next time it is shown.
 */
#include "ui/chat/chat_dialog.h"

#include "platform/accessibility.h"
#include "protocol/messages.h"
#include "ui/chat/links.h"
#include "ui/help/help_window.h"
#include "ui/shown_text.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/wx.h>

#include <chrono>

namespace pellix {
namespace {

// Reads the modifiers for the Enter rules. On macOS wx reports Command through ControlDown(), so
// the physical Control key has to be read with RawControlDown() to keep the two apart.
EnterModifiers enter_modifiers(const wxKeyEvent& event) {
    EnterModifiers mods;
#ifdef __WXOSX__
    mods.ctrl = event.RawControlDown();
    mods.command = event.CmdDown();
#else
    mods.ctrl = event.ControlDown();
#endif
    mods.shift = event.ShiftDown();
    mods.alt = event.AltDown();
    return mods;
}

bool is_enter(int code) { return code == WXK_RETURN || code == WXK_NUMPAD_ENTER; }

// Ctrl on Windows and Linux, Command on macOS: the same wx flag.
bool command_only(const wxKeyEvent& event) { return event.GetModifiers() == wxMOD_CMD; }

// Starting above wxID_HIGHEST keeps these menu ids clear of the stock wx ids.
enum { ID_EDIT_MESSAGE = wxID_HIGHEST + 300, ID_REMOVE_MESSAGE, ID_UNDO_DELETE };

}  // namespace

// history_ and typing_ are built from the member services_, not from the parameter, which has been
// moved from by then. This relies on services_ being declared before both of them in the class,
// since members are initialised in declaration order.
ChatDialog::ChatDialog(wxWindow* parent, const std::string& contact, SessionSender sock, const std::string& user,
                       UserSettings& settings, ChatServices services, bool logging_enabled, bool is_contact)
    : wxDialog(parent, wxID_ANY, "Chat with " + utf8(shown_inline(contact)), wxDefaultPosition, wxSize(450, 450),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      contact_(contact),
      user_(user),
      sock_(std::move(sock)),
      settings_(settings),
      services_(std::move(services)),
      history_(contact, user, logging_enabled, services_.history_files),
      send_model_(contact, user, is_contact),
      typing_(contact, /*remote_chat=*/static_cast<bool>(services_.remote_send)) {
    // The timers own their events (no owner window), so the handlers bound
    // on them below are the ones that run.
    Bind(wxEVT_CHAR_HOOK, &ChatDialog::on_char_hook, this);
    Bind(wxEVT_CLOSE_WINDOW, &ChatDialog::on_close, this);
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        if (e.IsShown() && tray_restore) {
            // The display confirmed an earlier show after the window went to
            // the tray with the main window: it stays hidden until restored.
            CallAfter([this] {
                // The flag is tested again because this runs later from the event loop, and the
                // window may have been restored in between.
                if (tray_restore) Hide();
            });
        } else if (e.IsShown()) {
            on_shown_or_active();
        }
        e.Skip();
    });
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
        if (e.GetActive()) on_shown_or_active();
        e.Skip();
    });
    typing_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (auto notice = typing_.on_timer(std::chrono::steady_clock::now())) write(*notice);
    });
    focus_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { focus_input(); });

    auto* root = new wxBoxSizer(wxVERTICAL);
    add_button_ = new wxButton(this, wxID_ANY, "&Add to Contacts");
    root->Add(add_button_, 0, wxEXPAND | wxALL, 5);
    add_button_->Show(!is_contact);

    history_list_ =
        new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE | wxLB_HSCROLL);
    set_accessible_name(history_list_, "Conversation");
    // A long message is read whole at the window's width: its row wraps.
    wrap_list_rows(history_list_);
    root->Add(history_list_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    typing_label_ = new wxStaticText(this, wxID_ANY, "");
    typing_label_->SetForegroundColour(wxColour(120, 180, 255));
    root->Add(typing_label_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Type &message");
    input_ = new wxTextCtrl(box->GetStaticBox(), wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_PROCESS_ENTER);
    set_accessible_name(input_, "Type message");
    link_box_label(box->GetStaticBox(), input_);
    box->Add(input_, 1, wxEXPAND | wxALL, 5);
    root->Add(box, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* buttons = new wxGridSizer(1, 3, 0, 5);
    auto* send = new wxButton(this, wxID_ANY, "&Send");
    auto* send_file = new wxButton(this, wxID_ANY, "Send &File");
    auto* call = new wxButton(this, wxID_ANY, "Place &Call");
    for (wxButton* b : {send, send_file, call}) buttons->Add(b, 1, wxEXPAND);
    root->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetSizer(root);

    add_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_add_contact(); });
    send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_send(); });
    send_file->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_send_file(); });
    call->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_place_call(); });

    history_list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
        int selection = history_list_->GetSelection();
        // Copies the user's selection into the model, which the menu commands, Return and double
        // click read instead of the list. wxNOT_FOUND is -1 and must become nullopt before it
        // could be converted to an unsigned index.
        history_.select(selection == wxNOT_FOUND ? std::nullopt : std::optional<std::size_t>(selection));
        e.Skip();
    });
    history_list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { on_history_item_activated(); });
    history_list_->Bind(wxEVT_CONTEXT_MENU, &ChatDialog::on_history_menu, this);
    input_->Bind(wxEVT_KEY_DOWN, &ChatDialog::on_input_key, this);
    input_->Bind(wxEVT_TEXT_ENTER, &ChatDialog::on_input_enter, this);
    input_->Bind(wxEVT_TEXT, &ChatDialog::on_input_text, this);

    fit_to_layout(this);
    focus_step();
}

ChatDialog::~ChatDialog() {
    typing_timer_.Stop();
    focus_timer_.Stop();
}

// An unset sender counts as a failed write, so callers handle "no connection" and "write failed"
// the same way.
bool ChatDialog::write(const Json& line) { return sock_ && sock_(line); }

void ChatDialog::focus_input() {
    // Focus requests arrive late, from CallAfter or the timer, so the window may have been hidden
    // since they were made.
    if (input_ && IsShown()) input_->SetFocus();
}

void ChatDialog::focus_step() {
    // Pending calls of a destroyed window are dropped with it.
    CallAfter([this] { focus_input(); });
    // StartOnce on a running timer restarts it, so several calls in a row end in one late focus
    // request, 120 ms after the last call.
    focus_timer_.StartOnce(120);
}

void ChatDialog::on_shown_or_active() {
    focus_step();
    if (services_.clear_unread) services_.clear_unread(contact_);
}

// ---- history ----

void ChatDialog::append(const std::string& text, const std::string& sender, const Json& time, bool error,
                        ChatHistoryModel::LineKind kind) {
    show_added_line(history_.append(text, sender, time, error, &settings_, kind));
}

void ChatDialog::adopt_history(ChatHistoryModel&& earlier) {
    // Replaces the whole model, including its selection, so the list is refilled from scratch and
    // the selection copied over afterwards. Lines already in history_ are dropped.
    history_ = std::move(earlier);
    wxArrayString lines;
    lines.reserve(history_.rows().size());
    for (const HistoryRow& row : history_.rows()) lines.Add(utf8(history_line_text(row)));
    history_list_->Set(lines);
    sync_selection();
}

void ChatDialog::append_system(const std::string& text, ChatHistoryModel::LineKind kind) {
    show_added_line(history_.append_system(text, &settings_, kind));
}

void ChatDialog::append_error(const std::string& reason) {
    show_added_line(history_.append_error(reason, &settings_));
    input_->SetFocus();
}

void ChatDialog::show_added_line(const std::string& line) {
    // The control has no sorting style, so the new row lands at the end, where the model has put
    // it too.
    unsigned index = history_list_->Append(utf8(line));
    // SetSelection() sends no wxEVT_LISTBOX, so the handler that copies the selection into the
    // model does not run here.
    history_list_->SetSelection(static_cast<int>(index));
}

void ChatDialog::sync_selection() {
    auto selected = history_.selection();
    // Goes from model to list, the opposite way to the wxEVT_LISTBOX handler. It is needed after a
    // change that shifts rows, since the control's own selection may no longer match.
    history_list_->SetSelection(selected ? static_cast<int>(*selected) : wxNOT_FOUND);
}

void ChatDialog::on_history_item_activated() {
    auto selected = history_.selection();
    if (!selected) return;
    std::vector<std::string> links = extract_urls(history_.rows()[*selected].text);
    if (links.empty()) return;
    // With several links the user is told first, and then only the first one in the text is
    // opened.
    if (links.size() > 1) {
        wxMessageBox(utf8("Multiple links found. Opening first link:\n" + links.front()), "Open Link",
                     wxOK | wxICON_INFORMATION, this);
    }
    open_path_or_url(links.front());
}

void ChatDialog::on_history_menu(wxContextMenuEvent&) {
    // The menu acts on the selected line, not on the one under the mouse pointer.
    if (!history_.selection()) return;
    wxMenu menu;
    menu.Append(ID_EDIT_MESSAGE, "Edit Message")->Enable(history_.edit_text(settings_).has_value());
    menu.Append(ID_REMOVE_MESSAGE, "Remove Message");
    menu.Append(ID_UNDO_DELETE, "Undo Delete")->Enable(history_.undo_possible(settings_));
    // Shows the menu and waits for the choice. Dismissing it gives an id that matches no case, so
    // nothing happens.
    switch (GetPopupMenuSelectionFromUser(menu)) {
        case ID_EDIT_MESSAGE: edit_selected_message(); break;
        case ID_REMOVE_MESSAGE: remove_selected_message(); break;
        case ID_UNDO_DELETE: undo_delete(); break;
        default: break;
    }
}

void ChatDialog::edit_selected_message() {
    auto text = history_.edit_text(settings_);
    if (!text) return;
    input_->SetValue(utf8(*text));  // counts as typing
    input_->SetFocus();
    input_->SetInsertionPointEnd();
}

void ChatDialog::remove_selected_message() {
    auto removed = history_.remove_selected();
    if (!removed) return;
    // The index comes from the model, which has already removed its row, so the same index still
    // names the matching row in the list. Removing first the list row and then the model's would
    // need the index saved beforehand.
    history_list_->Delete(static_cast<unsigned>(*removed));
    sync_selection();
}

void ChatDialog::undo_delete() {
    auto restored = history_.undo(settings_);
    if (!restored) return;
    // The row goes back at the index the model reports rather than at the end, which keeps both
    // sides in the same order.
    history_list_->Insert(utf8(restored->line_text), static_cast<unsigned>(restored->index));
    sync_selection();
}

// ---- sending ----

void ChatDialog::on_send() {
    // The model decides from the text alone what Send means here: nothing, a question about adding
    // the contact first, or a message to send. The text used from here on is plan.text, not the
    // raw contents of the box.
    ChatSendModel::Plan plan = send_model_.plan(input_->GetValue().utf8_string());
    switch (plan.step) {
        case ChatSendModel::Step::Nothing: return;
        case ChatSendModel::Step::AskAddContact:
            if (wxMessageBox(utf8(add_contact_first_question(contact_)), kAddContactFirstTitle,
                             wxYES_NO | wxICON_QUESTION, this) == wxYES) {
                // The text is held before the add request goes out, so it is already in place when
                // send_pending_after_contact_added() asks for it. It also stays in the box
                // meanwhile.
                send_model_.hold_until_added(plan.text);
                on_add_contact();
            }
            return;
        case ChatSendModel::Step::Send: break;
    }
    // The typing notice is ended before the message is written, so the other side gets the two in
    // that order.
    send_stop_typing();
    if (is_remote_directory_chat()) return send_remote(plan.text);
    // One time value serves both the message and the history row, so the two can't differ by a
    // second.
    std::string time = msg::message_time_now();
    // On a failed write the function leaves before touching the history or the box, so the text is
    // still there to send again.
    if (!write(send_model_.message(plan.text, time))) return;
    append(plan.text, user_, Json(time));
    announce_sent(plan.text);
    // Clear() raises wxEVT_TEXT like typing does, so on_input_text() also runs with the empty
    // text.
    input_->Clear();
    input_->SetFocus();
}

void ChatDialog::send_remote(const std::string& text) {
    // The sign-in on the other server runs on a worker; this window and the
    // others go on meanwhile. One message at a time.
    if (remote_sending_) return;
    // Set before the call, because the outcome callback is what resets it, on success and on
    // failure. A second Send in the meantime returns above and leaves its text in the box.
    remote_sending_ = true;
    // The raw box contents are kept beside the planned text, as the two may differ. Comparing the
    // box with this copy later tells whether the user has typed anything since.
    std::string typed = input_->GetValue().utf8_string();
    // The callback holds a weak token next to the bare this pointer. The token expires with
    // alive_, so it must be checked before any member is touched.
    std::weak_ptr<void> alive = alive_.token();
    services_.remote_send(text, [this, alive, text, typed](bool ok, const std::string& reason) {
        if (alive.expired()) return;
        remote_sending_ = false;
        if (!ok) {
            // The text stays in the box.
            append_error(reason.empty() ? "Message failed." : reason);
            return;
        }
        append(text, user_, Json(msg::message_time_now()));
        announce_sent(text);
        // Whatever was typed since the message left stays.
        if (input_->GetValue().utf8_string() == typed) input_->Clear();
        input_->SetFocus();
    });
}

void ChatDialog::on_add_contact() {
    if (write(msg::add_contact(contact_)) && services_.add_contact_sent) services_.add_contact_sent(contact_);
    add_button_->Disable();
    // The button stays disabled with this label until hide_add_button() removes it or
    // add_contact_failed() restores it.
    add_button_->SetLabel(kAddingLabel);
}

void ChatDialog::hide_add_button() {
    send_model_.mark_contact();
    add_button_->Hide();
    // Hiding the button doesn't move the other controls; Layout() gives its space to them.
    Layout();
}

void ChatDialog::send_pending_after_contact_added() {
    if (auto text = send_model_.contact_added()) {
        // The held text goes back into the box because on_send() reads its message from there. Any
        // other text in the box is replaced. This must follow hide_add_button(), which marks the
        // contact as added in the send model.
        input_->SetValue(utf8(*text));
        on_send();
    }
}

void ChatDialog::add_contact_failed(const std::string& reason) {
    send_model_.add_failed();
    add_button_->SetLabel("&Add to Contacts");
    add_button_->Enable();
    append_error(reason);
}

void ChatDialog::on_send_file() {
    if (is_remote_directory_chat()) {
        wxMessageBox("Cross-server file transfer is not supported in directory direct message mode.",
                     "Feature Not Supported", wxOK | wxICON_INFORMATION, this);
        return;
    }
    if (services_.send_file) services_.send_file(contact_);
}

void ChatDialog::on_place_call() {
    if (is_remote_directory_chat()) {
        wxMessageBox("Cross-server calling is not supported in directory direct message mode.",
                     "Feature Not Supported", wxOK | wxICON_INFORMATION, this);
        return;
    }
    if (write(msg::voice_call_request(contact_))) {
        if (services_.notify) services_.notify("Calling", "Placing call to " + contact_ + "...", 4);
    } else {
        wxMessageBox("This server does not support voice calling yet.", "Feature Not Supported",
                     wxOK | wxICON_INFORMATION, this);
    }
}

// ---- typing ----

void ChatDialog::on_input_text(wxCommandEvent& event) {
    // The model decides whether a notice is due and whether the idle timer should run again. The
    // setting is read at each change, so switching it takes effect with the next keystroke.
    TypingNotifier::Update update = typing_.on_text_changed(
        input_->GetValue().utf8_string(), settings_.flag("typing_indicators", true), std::chrono::steady_clock::now());
    // Only a failed "typing" notice is reported back to the model; a failed "stopped typing"
    // notice needs no follow-up here. The write comes before the check of the notice's value, so
    // both kinds are sent.
    if (update.notice && !write(*update.notice) && update.notice->value("typing", false)) {
        typing_.typing_notice_failed();
    }
    // Starting the one-shot timer again moves its deadline, so it fires only after kIdle has
    // passed without another restart.
    if (update.restart_timer) typing_timer_.StartOnce(static_cast<int>(TypingNotifier::kIdle.count()));
    event.Skip();
}

void ChatDialog::send_stop_typing() {
    // Stopped first, so the idle timer doesn't fire later for typing that has already ended.
    typing_timer_.Stop();
    if (auto notice = typing_.stop_typing()) write(*notice);
}

void ChatDialog::set_typing_label(const std::string& text) {
    typing_label_->SetLabelText(utf8(text));  // a name's "&" is text, not a mnemonic
    Layout();
}

void ChatDialog::set_typing_state(const std::string& user, bool typing) {
    TypingShown shown = typing_shown(user, typing, settings_.flag("typing_indicators", true),
                                     settings_.flag("announce_typing", true));
    set_typing_label(shown.label);
    // With an announcer set, the speak hook is left alone, even when shown.speak holds text, so
    // that a notice isn't spoken twice.
    if (services_.announce) {
        // With the indicators off no typing notice reaches the user at all.
        if (settings_.flag("typing_indicators", true))
            services_.announce({typing ? AnnounceKind::TypingStarted : AnnounceKind::TypingStopped, user, ""});
    } else if (shown.speak && services_.speak) {
        services_.speak(*shown.speak);
    }
}

void ChatDialog::announce_sent(const std::string& text) {
    if (services_.announce)
        services_.announce({AnnounceKind::MessageSent, contact_, text});
    else if (services_.play_sound)
        services_.play_sound("send.wav");
}

// ---- keys ----

void ChatDialog::run_enter(EnterResult action) {
    switch (action) {
        case EnterResult::Send: on_send(); break;
        case EnterResult::PlaceCall: on_place_call(); break;
        case EnterResult::SendFile: on_send_file(); break;
        // WriteText() inserts at the cursor and replaces selected text, as a typed line break
        // would.
        case EnterResult::InsertLineBreak: input_->WriteText("\n"); break;
        case EnterResult::Nothing: break;
    }
}

void ChatDialog::on_input_key(wxKeyEvent& event) {
    // Keys other than Enter must be skipped on, or the text box would never receive them.
    if (!is_enter(event.GetKeyCode())) {
        event.Skip();
        return;
    }
    // One press of Enter can arrive both as a key event and as wxEVT_TEXT_ENTER. Both handlers go
    // through the same enter_guard_, so they must keep sharing it for a press to be acted on once.
    // The event isn't skipped, as the box would otherwise add its own line break.
    run_enter(enter_guard_.on_key(enter_modifiers(event), settings_.text("enter_key_action", "send")));
}

void ChatDialog::on_input_enter(wxCommandEvent&) {
    run_enter(enter_guard_.on_text_enter(settings_.text("enter_key_action", "send")));
}

// Sees each key before the focused control does. It reduces the key and the focus to two small
// enums and lets chat_key_action() choose; unless that answer is PassOn, the key stops here and
// on_input_key() doesn't get it.
void ChatDialog::on_char_hook(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    ChatKey key = ChatKey::Other;
    // Only the bare key counts: Shift+F1 has a modifier and stays ChatKey::Other. Escape below
    // follows the same rule, while Enter is recognised with any modifiers and sorted out later.
    if (code == WXK_F1 && event.GetModifiers() == 0)
        key = ChatKey::F1;
    else if (is_enter(code))
        key = ChatKey::Return;
    else if ((code == 'L' || code == 'l') && command_only(event))
        key = ChatKey::CtrlL;
    else if (code == ',' && command_only(event))
        key = ChatKey::SettingsShortcut;
    else if ((code == 'W' || code == 'w') && command_only(event))
        key = ChatKey::CloseShortcut;
    else if (code == WXK_ESCAPE && event.GetModifiers() == 0)
        key = ChatKey::Escape;

    wxWindow* focus = wxWindow::FindFocus();
    ChatFocus where = ChatFocus::Elsewhere;
    // Climbs from the focused window towards the dialog, so focus inside a child of the message
    // box or the list still counts as theirs. The climb ends at this dialog and doesn't go on into
    // the main window.
    for (wxWindow* w = focus; w; w = w->GetParent()) {
        if (w == input_) where = ChatFocus::MessageBox;
        if (w == history_list_) where = ChatFocus::HistoryList;
        if (where != ChatFocus::Elsewhere || w == this) break;
    }
    // With no focused window the cast gives null, and the focus stays Elsewhere.
    if (where == ChatFocus::Elsewhere && dynamic_cast<wxButton*>(focus)) where = ChatFocus::Button;

    switch (chat_key_action(key, where, history_.selection().has_value())) {
        case ChatKeyAction::PassOn: event.Skip(); return;
        case ChatKeyAction::Consume: return;
        case ChatKeyAction::Help:
            open_help_docs_for_context("chat", this);
            return;
        case ChatKeyAction::EnterTable:
            run_enter(chat_enter_action(enter_modifiers(event), settings_.text("enter_key_action", "send")));
            return;
        case ChatKeyAction::OpenLinks: on_history_item_activated(); return;
        case ChatKeyAction::PlaceCall: on_place_call(); return;
        case ChatKeyAction::OpenSettings:
            // Opening is put off until this key event has been handled. The hook is copied into
            // the lambda, so the call doesn't depend on the services_ member.
            if (services_.open_settings) CallAfter([open = services_.open_settings] { open(); });
            return;
        case ChatKeyAction::Close: request_close(); return;
        case ChatKeyAction::PressButton: {
            // The unchecked cast relies on PressButton being answered only for ChatFocus::Button,
            // which is set above after a dynamic_cast has proved the type.
            auto* button = static_cast<wxButton*>(focus);
            if (!button->IsEnabled()) return;
            // Builds the same event a mouse click sends, so the handlers bound in the constructor
            // run. The enabled check above is needed because a hand-made event would reach a
            // disabled button's handler too.
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
            return;
        }
        case ChatKeyAction::EscapeRule:
            // Any outcome but Close keeps the window open and shows the hint, in the label that
            // otherwise carries typing notices.
            if (escape_.on_escape(settings_.flag("double_escape_to_close_chat", true),
                                  std::chrono::steady_clock::now()) == DoubleEscape::Outcome::Close) {
                request_close();
            } else {
                set_typing_label(DoubleEscape::kHint);
                // A label change alone is never heard by a screen reader.
                if (settings_.flag("read_messages_aloud", false) && services_.speak)
                    services_.speak(DoubleEscape::kHint);
            }
            return;
    }
}

// ---- closing ----

void ChatDialog::request_close() {
    // Must be set before Close(), which runs on_close() before it returns. It lets a close asked
    // for in the window itself pass the check for an inactive application.
    allow_close_once_ = true;
    Close();
}

void ChatDialog::on_close(wxCloseEvent& event) {
    // A close that can't be vetoed, such as Close(true), goes on even while the application is
    // inactive.
    if (!allow_close_once_ && !wxTheApp->IsActive() && event.CanVeto()) {
        // A stray close while another program is in front.
        event.Veto();
        return;
    }
    // Cleared here, so each request lets through one close and a later stray one is checked again.
    allow_close_once_ = false;
    // The other side would otherwise go on seeing this user as typing after the window is hidden.
    send_stop_typing();
    // Closing only hides: the history stays for the next time.
    Hide();
}

}  // namespace pellix
