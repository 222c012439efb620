/*
 * Compares the rectangles GTK gave the shown controls with their best sizes, with the area that
 * holds them and with each other, and words each mismatch as a text. All rectangles are translated
 * to the window's client area, so that controls with different parents can be compared.
 * layout_faults() judges the present size alone, while check_layout() takes the window through its
 * starting and minimum sizes. A new size takes effect through the event loop, so the window has to
 * settle before each report.
 */
#include "support/layout_check.h"

#include "platform/accessibility.h"
#include "support/gui_helpers.h"

#include <wx/anybutton.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/control.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <sstream>

namespace pellix::test {
namespace {

using namespace std::chrono_literals;

// A pane whose children are laid out inside it: looked into. Scrolled panes
// are not: what scrolls inside them may lie outside their visible part.
bool container(wxWindow* w) {
    // Must come first: a wxScrolledWindow is a wxPanel too and would pass the next line.
    if (dynamic_cast<wxScrollHelper*>(w)) return false;
    return dynamic_cast<wxStaticBox*>(w) || (dynamic_cast<wxPanel*>(w) && !dynamic_cast<wxControl*>(w));
}

// Everything checked: the shown controls, and the boxes (which others must
// not overlap either).
void shown_items(wxWindow* root, std::vector<wxWindow*>& out) {
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown()) continue;
        // A plain panel is not an item itself, only what it holds; a box is both listed and looked
        // into.
        if (!container(child) || dynamic_cast<wxStaticBox*>(child)) out.push_back(child);
        if (container(child)) shown_items(child, out);
    }
}

bool has_best_size(wxWindow* w) {
    return dynamic_cast<wxAnyButton*>(w) || dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxCheckBox*>(w) ||
           dynamic_cast<wxRadioButton*>(w) || dynamic_cast<wxChoice*>(w) || dynamic_cast<wxComboBox*>(w);
}

// Starts at the parent, so a window is not its own ancestor.
bool ancestor_of(wxWindow* a, wxWindow* w) {
    for (w = w->GetParent(); w; w = w->GetParent())
        if (w == a) return true;
    return false;
}

std::string text_of(const wxRect& r) {
    std::ostringstream out;
    out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
    return out.str();
}

std::string text_of(const wxSize& s) { return std::to_string(s.x) + "x" + std::to_string(s.y); }

class Faults {
public:
    explicit Faults(wxTopLevelWindow* top) : top_(top) {}

    // Where the toolkit put `w`, in the window's client coordinates. (The
    // toolkit's own geometry: wx reports a labelled box below its title.)
    wxRect rect(wxWindow* w) const {
        GtkWidget* widget = w->m_widget;
        int x = 0, y = 0;
        // Translates the widget's own corner (0,0). Only the size is taken from the allocation
        // below.
        gtk_widget_translate_coordinates(widget, top_->m_wxwindow, 0, 0, &x, &y);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        return wxRect(x, y, a.width, a.height);
    }

    std::string describe(wxWindow* w) const {
        wxString name;
        if (auto* c = dynamic_cast<wxControl*>(w)) name = c->GetLabel();
        if (name.empty()) name = accessible_name(w);
        std::string out = wxString(w->GetClassInfo()->GetClassName()).utf8_string();
        if (!name.empty()) out += " \"" + name.utf8_string() + "\"";
        return out + " " + text_of(rect(w));
    }

    std::vector<std::string> collect() {
        std::vector<wxWindow*> items;
        shown_items(top_, items);
        GtkAllocation area;
        gtk_widget_get_allocation(top_->m_wxwindow, &area);
        const wxRect client(0, 0, area.width, area.height);
        for (size_t i = 0; i < items.size(); ++i) {
            wxWindow* w = items[i];
            const wxRect r = rect(w);
            if (has_best_size(w)) {
                const wxSize best = w->GetBestSize();
                // An exact fit passes: with a best size of 80x30, a control of 80x30 is fine and
                // one of 79x30 is a fault.
                if (r.width < best.x || r.height < best.y)
                    add(describe(w) + " is smaller than its best size " + text_of(best) + ": its label is cut");
            }
            // A control without area has no place to judge, but its size has been checked above
            // all the same.
            if (r.width > 0 && r.height > 0) {
                wxWindow* parent = w->GetParent();
                const wxRect holder = parent == top_ ? client : rect(parent);
                // Reports at most one of the two faults per control. Touching the edge is inside:
                // in a client area 300 wide, x 220 with width 80 ends at pixel 299.
                if (!client.Contains(r))
                    add(describe(w) + " lies outside the client area " + text_of(client));
                else if (!holder.Contains(r))
                    add(describe(w) + " lies outside " + describe(parent));
            }
            // Starting after i compares each pair once, so an overlap is not reported twice.
            for (size_t j = i + 1; j < items.size(); ++j) {
                wxWindow* other = items[j];
                // A box always covers the controls it holds, so such pairs are no fault.
                if (ancestor_of(w, other) || ancestor_of(other, w)) continue;
                if (r.Intersects(rect(other))) add(describe(w) + " overlaps " + describe(other));
            }
        }
        return faults_;
    }

private:
    void add(const std::string& fault) { faults_.push_back(fault); }

    wxTopLevelWindow* top_;
    std::vector<std::string> faults_;
};

// Until the window has taken its new size and laid it out.
void settle(wxTopLevelWindow* window) {
    // Gives a resize time to begin; without it, two equal readings could both be the old size.
    pump_for(150ms);
    wxSize last = window->GetSize();
    // Ends at the first two equal readings, or after 20 rounds, about two seconds, even if the
    // size still changes.
    for (int i = 0; i < 20; ++i) {
        pump_for(100ms);
        if (window->GetSize() == last) break;
        last = window->GetSize();
    }
}

void report(wxTopLevelWindow* window, const std::string& when) {
    for (const auto& fault : layout_faults(window))
        ADD_FAILURE() << "at its " << when << " " << text_of(window->GetSize()) << ": " << fault;
}

}  // namespace

std::vector<std::string> layout_faults(wxTopLevelWindow* window) { return Faults(window).collect(); }

void check_layout(wxTopLevelWindow* window) {
    ASSERT_TRUE(window && window->IsShownOnScreen());
    SCOPED_TRACE(window->GetTitle().utf8_string());
    settle(window);
    const wxSize start = window->GetSize();
    report(window, "starting size");
    const wxSize min = window->GetMinSize();
    // wxWidgets gives -1 for a minimum that was not set. There is no second size to test then, so
    // the check ends here.
    if (min.x <= 0 || min.y <= 0) {
        ADD_FAILURE() << "no minimum size (" << text_of(min) << "): the window shrinks below its layout";
        return;
    }
    // A failed EXPECT does not stop the check, so the minimum size is still tried.
    EXPECT_GE(start.x, min.x) << "the window starts below its minimum size";
    EXPECT_GE(start.y, min.y) << "the window starts below its minimum size";
    window->SetSize(min);
    settle(window);
    report(window, "minimum size");
    // Checks that run later on the same window find it as it was.
    window->SetSize(start);
    settle(window);
}

}  // namespace pellix::test
