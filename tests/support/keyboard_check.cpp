/*
 * Gathers the shown descendants of a window once and judges them in passes: first their names,
 * then their mnemonic letters, then a real key press for each letter and for F10. An event filter,
 * installed before the first press, notes commands and menus; the press loop reads those notes or
 * the focus to decide whether a letter worked. Results arrive as events, so each press is followed
 * by pumping the event loop. The passes share raw window pointers, so the window's controls must
 * live until the check ends.
 */
#include "support/keyboard_check.h"

#include "platform/accessibility.h"
#include "support/gui_helpers.h"

#include <wx/anybutton.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/control.h>
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace pellix::test {
namespace {

using namespace std::chrono_literals;

// Lists parents before their children. A hidden window drops its whole subtree, and an owned
// top-level window is left out with everything in it.
void shown_descendants(wxWindow* root, std::vector<wxWindow*>& out) {
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown()) continue;
        out.push_back(child);
        shown_descendants(child, out);
    }
}

bool is_label(wxWindow* w) { return dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxStaticBox*>(w); }

bool focusable(wxWindow* w) {
    return dynamic_cast<wxControl*>(w) && !is_label(w) && w->IsEnabled() && w->CanAcceptFocus();
}

// A window counts as inside itself. A null ancestor gives false, which the press loop relies on
// for menu titles, as they have no control.
bool inside(wxWindow* w, wxWindow* ancestor) {
    for (; w; w = w->GetParent())
        if (w == ancestor) return true;
    return false;
}

wxString describe(wxWindow* w) {
    auto* c = dynamic_cast<wxControl*>(w);
    wxString label = c ? c->GetLabel() : wxString();
    return wxString(w->GetClassInfo()->GetClassName()) + (label.empty() ? "" : " \"" + label + "\"");
}

// An announced mnemonic: a control's label, or a menu title (menu >= 0).
struct Mnemonic {
    wxChar letter = 0;
    // Null for a menu title.
    wxWindow* control = nullptr;
    // Position in the menu bar, or -1 for a control's label.
    int menu = -1;
    wxString what;
};

// Gives the lower-case letter, or 0 without a mnemonic, which callers test as false. "Save &As"
// becomes "Save As" with index 5, so the result is 'a'.
wxChar letter_of(const wxString& label) {
    wxString plain;
    int index = wxControl::FindAccelIndex(label, &plain);
    return index < 0 || index >= static_cast<int>(plain.length()) ? 0 : static_cast<wxChar>(wxTolower(plain[index]));
}

// Catches the commands a key press runs, so that none of them opens a box
// or ends the session, and the menus it opens.
class Catcher : public wxEventFilter {
public:
    // The filter sees the application's events ahead of their handlers for as long as this object
    // lives.
    Catcher() { wxEvtHandler::AddFilter(this); }
    ~Catcher() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_BUTTON || type == wxEVT_MENU || type == wxEVT_CHECKBOX || type == wxEVT_RADIOBUTTON) {
            commands.push_back(event.GetId());
            // Ends the event here, so the command's own handler does not run. Menu events below
            // are only noted and go on as usual.
            return Event_Processed;
        }
        if (type == wxEVT_MENU_OPEN) opened.push_back(static_cast<wxMenuEvent&>(event).GetMenu());
        if (type == wxEVT_MENU_CLOSE) ++closed;
        return Event_Skip;
    }
    void clear() {
        commands.clear();
        opened.clear();
        closed = 0;
    }
    std::vector<int> commands;
    std::vector<wxMenu*> opened;
    int closed = 0;
};

// The control a label's mnemonic is expected to reach.
wxWindow* label_target(wxStaticText* text) {
    bool after = false;
    for (wxWindow* sibling : text->GetParent()->GetChildren()) {
        if (sibling == text) after = true;
        else if (after && sibling->IsShown() && focusable(sibling)) return sibling;
    }
    return nullptr;
}

void press_alt(wxTopLevelWindow* window, wxChar letter) {
    window->Raise();
    wxUIActionSimulator sim;
    sim.MouseMove(window->GetScreenRect().GetTopLeft() + wxPoint(20, 40));
    // Keys may go to the window under the pointer, so the pointer is moved in first and the move
    // gets a moment to be handled.
    pump_for(30ms);
    sim.Char(letter, wxMOD_ALT);
}

void close_menu(Catcher& catcher) {
    wxUIActionSimulator().Char(WXK_ESCAPE);
    // The count must have been cleared before the menu opened: an older close would end this wait
    // at once.
    pump_until([&] { return catcher.closed > 0; }, 1000ms);
    pump_for(100ms);
}

}  // namespace

// Entries are split at semicolons and must match the title exactly. "Alt+S in Main; Alt+P in
// Other" gives only 's' for the title "Main". A README that cannot be opened gives an empty set,
// so no letter is excused.
std::set<wxChar> shared_mnemonics(const wxString& title) {
    std::set<wxChar> letters;
    std::ifstream readme(PELLIX_SOURCE_DIR "/README.md");
    std::string line;
    const std::string marker = "Shared on purpose:";
    while (std::getline(readme, line)) {
        auto at = line.find(marker);
        if (at == std::string::npos) continue;
        wxString rest = wxString::FromUTF8(line.substr(at + marker.size()));
        for (wxString item : wxSplit(rest, ';')) {
            item.Trim().Trim(false);
            // Index 4 is the letter after "Alt+", so the length is tested before item[4] is read.
            if (item.StartsWith("Alt+") && item.length() > 4 && item.Mid(5).Trim(false).StartsWith("in ") &&
                item.Mid(5).Trim(false).Mid(3).Trim() == title) {
                letters.insert(static_cast<wxChar>(wxTolower(item[4])));
            }
        }
    }
    return letters;
}

void check_keyboard_access(wxTopLevelWindow* window) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(window && window->IsShownOnScreen());
    SCOPED_TRACE(window->GetTitle().utf8_string());
    std::vector<wxWindow*> controls;
    shown_descendants(window, controls);

    // What a screen reader hears.
    for (wxWindow* w : controls) {
        if (!focusable(w)) continue;
        wxString name = accessible_name(w);
        wxString label = accessible_label(w);
        EXPECT_FALSE(name.empty() && label.empty()) << describe(w) << " has no accessible name";
        if (auto* choice = dynamic_cast<wxChoice*>(w)) {
            EXPECT_EQ(name, choice->GetStringSelection()) << "a choice announces its selected entry";
            EXPECT_FALSE(label.empty()) << "a choice is labelled by its label";
        }
    }

    // Announced mnemonics, and no letter twice.
    std::vector<Mnemonic> mnemonics;
    for (wxWindow* w : controls) {
        auto* c = dynamic_cast<wxControl*>(w);
        // Only buttons, check boxes, radio buttons and labels are searched for a mnemonic; a
        // choice gets its letter through the label before it.
        if (!c || !(dynamic_cast<wxAnyButton*>(w) || dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w) ||
                    is_label(w)))
            continue;
        if (wxChar letter = letter_of(c->GetLabel())) mnemonics.push_back({letter, w, -1, describe(w)});
    }
    // Stays null for a window that is no frame or has no menu bar. No menu entry is added then, so
    // the uses of bar further down are not reached.
    wxMenuBar* bar = nullptr;
    if (auto* frame = dynamic_cast<wxFrame*>(window)) bar = frame->GetMenuBar();
    if (bar) {
        for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
            if (wxChar letter = letter_of(bar->GetMenuLabel(i)))
                mnemonics.push_back({letter, nullptr, static_cast<int>(i), "menu \"" + bar->GetMenuLabel(i) + "\""});
        }
    }
    std::set<wxChar> shared = shared_mnemonics(window->GetTitle());
    // Controls and menu titles share one table: a menu "&File" and a button "&Find" both land
    // under 'f' and count as a clash.
    std::map<wxChar, std::vector<wxString>> by_letter;
    for (const auto& m : mnemonics) by_letter[m.letter].push_back(m.what);
    for (const auto& [letter, users] : by_letter) {
        if (users.size() > 1 && !shared.count(letter)) {
            ADD_FAILURE() << "Alt+" << wxString(letter).Upper().utf8_string() << " is announced by "
                          << wxJoin(wxArrayString(users.size(), users.data()), ',').utf8_string();
        }
    }

    // Each announced letter does what it announces.
    std::vector<wxCheckBox*> boxes;
    for (wxWindow* w : controls)
        if (auto* b = dynamic_cast<wxCheckBox*>(w)) boxes.push_back(b);
    // Catching the event does not undo the tick the toolkit has already changed, so the states are
    // kept here and put back after each press.
    std::vector<bool> ticks;
    for (auto* b : boxes) ticks.push_back(b->GetValue());
    Catcher catcher;
    for (const auto& m : mnemonics) {
        // A shared letter is not pressed, as it has no single target, and a disabled control is
        // not expected to answer.
        if (shared.count(m.letter) || (m.control && !m.control->IsEnabled())) continue;
        wxWindow* target = m.control;
        if (auto* text = dynamic_cast<wxStaticText*>(m.control)) target = label_target(text);
        // Start from a control the mnemonic must leave.
        for (wxWindow* w : controls) {
            // For a box, the controls within it are ruled out too: with the focus already inside,
            // the test would pass without the key doing anything.
            if (focusable(w) && !inside(w, m.control) && w != target) {
                w->SetFocus();
                break;
            }
        }
        pump_for(50ms);
        // Must come after the pump and before the press, so that late events of the previous
        // letter are not credited to this one.
        catcher.clear();
        press_alt(window, m.letter);
        bool done = false;
        if (m.menu >= 0) {
            wxMenu* menu = bar->GetMenu(static_cast<size_t>(m.menu));
            // The announced menu itself must open. If another one opens, the wait fails, but that
            // menu is still closed below.
            done = pump_until([&] { return std::count(catcher.opened.begin(), catcher.opened.end(), menu) > 0; },
                              1500ms);
            if (!catcher.opened.empty()) close_menu(catcher);
        } else {
            // Success depends on the control: a box needs the focus on something inside it, a
            // button needs its command caught, and a check box may show either focus or command.
            // Otherwise the focus must be on the target.
            auto reached = [&] {
                wxWindow* focus = wxWindow::FindFocus();
                if (dynamic_cast<wxStaticBox*>(m.control)) return focus && focus != m.control && inside(focus, m.control);
                if (dynamic_cast<wxAnyButton*>(m.control))
                    return std::count(catcher.commands.begin(), catcher.commands.end(), m.control->GetId()) > 0;
                return focus == target || (dynamic_cast<wxCheckBox*>(m.control) &&
                                           std::count(catcher.commands.begin(), catcher.commands.end(),
                                                      m.control->GetId()) > 0);
            };
            done = pump_until(reached, 1500ms);
            // A menu left open by a wrong key would take the next key press.
            if (!catcher.opened.empty()) close_menu(catcher);
        }
        wxWindow* focus = wxWindow::FindFocus();
        EXPECT_TRUE(done) << "Alt+" << wxString(m.letter).Upper().utf8_string() << " of " << m.what.utf8_string()
                          << " did not do what it announces (focus on "
                          << (focus ? describe(focus).utf8_string() : std::string("nothing")) << ")";
        // SetValue sends no event, so the catcher notes nothing here.
        for (size_t i = 0; i < boxes.size(); ++i) boxes[i]->SetValue(ticks[i]);
    }

    // F10 opens the first menu.
    if (bar && bar->GetMenuCount() > 0) {
        // Otherwise a menu noted during the last letter would pass for the one F10 opens.
        catcher.clear();
        window->Raise();
        wxUIActionSimulator().Char(WXK_F10);
        EXPECT_TRUE(pump_until([&] { return !catcher.opened.empty(); }, 1500ms)) << "F10 opens no menu";
        if (!catcher.opened.empty()) {
            EXPECT_EQ(catcher.opened.front(), bar->GetMenu(0));
            close_menu(catcher);
        }
    }
}

}  // namespace pellix::test
