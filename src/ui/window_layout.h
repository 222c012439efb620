// Layout helpers shared by the windows: a window never starts or shrinks
// below what its layout needs, rows of equal buttons wrap instead of
// cutting their labels, long texts wrap or scroll inside their box, and the
// rows of a list wrap to the list's width.
#pragma once

#include "ui/main/button_grid.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>

class wxListBox;
class wxStaticText;
class wxTopLevelWindow;
class wxWindow;

namespace pellix {

// Equal cells, as many to a row as the width holds, in the order they were
// added; the rows are centred. Its minimum width is one cell, its minimum
// height what the rows need at the width it was last given.
class WrapGridSizer : public wxSizer {
public:
    explicit WrapGridSizer(int gap) : gap_(gap) {}

    wxSize CalcMin() override;
    void RepositionChildren(const wxSize& min) override;
    bool InformFirstDirection(int direction, int size, int available_other) override;

    // The shape at the width it was last laid out in.
    ButtonGridShape shape() const;

private:
    wxSize cell() const;
    int shown() const;

    int gap_;
    int width_ = -1;
};

// The window's minimum size becomes what its layout needs at its present
// width (no larger than the display), and the window grows to it when it
// is smaller; the size it was created with stays when the layout fits.
// For a window laid out by its own sizer or by the one panel it holds.
void fit_to_layout(wxTopLevelWindow* window);

// As fit_to_layout, now and after every change of the window's size: for
// layouts whose height depends on their width (wrapping rows of buttons).
void keep_fitted(wxTopLevelWindow* window);

// A wrapped label in a pane of at most `max_height` pixels that scrolls when
// the text is longer, so that a long text never pushes the controls below
// it out of view. A screen reader reads the whole label; the pane takes no
// keyboard focus.
class ScrolledLabel : public wxScrolledWindow {
public:
    ScrolledLabel(wxWindow* parent, const wxString& text, int wrap_width, int max_height);

    wxStaticText* text() const { return text_; }
    // New text: wrapped, and the pane sized for it.
    void set(const wxString& value);

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    wxStaticText* text_ = nullptr;
    int wrap_width_;
    int max_height_;
};

// Every row of `list` wraps to the list's width, so a long line is read
// whole without scrolling sideways; rows keep one entry each.
void wrap_list_rows(wxListBox* list);

// Every row of `list` is one line of the same height, measured once: a
// change to one row of a long list then costs that row alone, instead of the
// list measuring its rows again. Rows longer than the list is wide are cut
// off on screen (a screen reader still reads them whole).
void uniform_list_rows(wxListBox* list);

}  // namespace pellix
