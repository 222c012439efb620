/*
 * Sizes windows to their contents and wraps buttons, labels and list rows. The sizer measures its
 * shown items, asks button_grid_shape for rows and columns at the width it last recorded, and
 * places the items in equal cells. Since its height depends on that width, the fitting functions
 * lay a window out first, then read its minimum, and keep_fitted repeats this after size events.
 * The list helpers act only under GTK and do nothing elsewhere.
 */
#include "ui/window_layout.h"

#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <algorithm>
#include <memory>

namespace pellix {

// ---- WrapGridSizer ----

wxSize WrapGridSizer::cell() const {
    // Width and height are maximised separately: shown items of 80x24 and 60x30 give a cell of
    // 80x30. With nothing shown it stays 0x0.
    wxSize cell(0, 0);
    for (wxSizerItem* item : m_children) {
        // A relabelled button asks for a new size: measured afresh.
        if (item->IsShown()) cell.IncTo(item->CalcMin());
    }
    return cell;
}

int WrapGridSizer::shown() const {
    int count = 0;
    for (const wxSizerItem* item : m_children)
        if (item->IsShown()) ++count;
    return count;
}

ButtonGridShape WrapGridSizer::shape() const { return button_grid_shape(shown(), cell().x, gap_, width_); }

wxSize WrapGridSizer::CalcMin() {
    const wxSize c = cell();
    const ButtonGridShape s = shape();
    // For zero rows the gap term below would be negative. Three rows of 30 with a gap of 6 need 3
    // * 30 + 2 * 6 = 102.
    if (s.rows == 0) return wxSize(0, 0);
    return wxSize(c.x, s.rows * c.y + (s.rows - 1) * gap_);
}

bool WrapGridSizer::InformFirstDirection(int direction, int size, int) {
    if (direction != wxHORIZONTAL || size < 0 || size == width_) return false;
    // Counted before width_ changes, because shape() reads that member. The result is true only
    // when the new width alters the number of rows, and so the height.
    const int rows_before = shape().rows;
    width_ = size;
    return shape().rows != rows_before;
}

void WrapGridSizer::RepositionChildren(const wxSize&) {
    width_ = m_size.x;
    const wxSize c = cell();
    const ButtonGridShape s = shape();
    const int row_width = s.columns * c.x + (s.columns - 1) * gap_;
    // Every row starts at this edge, a short last row too. Three columns of 80 with a gap of 10
    // make 260, so in a width of 300 the rows start 20 in.
    const int left = m_position.x + std::max(0, (m_size.x - row_width) / 2);
    int index = 0;
    for (wxSizerItem* item : m_children) {
        // Hidden items take no index and leave no hole: with 3 columns the fifth shown item has
        // index 4 and lands in row 1, column 1.
        if (!item->IsShown()) continue;
        const int row = index / s.columns, column = index % s.columns;
        item->SetDimension(wxPoint(left + column * (c.x + gap_), m_position.y + row * (c.y + gap_)), c);
        ++index;
    }
}

// ---- fitting windows to their layout ----

namespace {

// The window whose sizer lays out the contents: the window itself, or the
// one panel that fills a frame.
wxWindow* layout_holder(wxTopLevelWindow* window) {
    if (window->GetSizer()) return window;
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel() && child->GetSizer()) return child;
    return nullptr;
}

}  // namespace

void fit_to_layout(wxTopLevelWindow* window) {
    wxWindow* holder = layout_holder(window);
    if (!holder) return;
    // Laid out at the present width first: wrapping rows learn their height.
    holder->Layout();
    wxSize need = holder->GetSizer()->GetMinSize();
    if (holder != window) need += holder->GetSize() - holder->GetClientSize();
    int display = wxDisplay::GetFromWindow(window);
    wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    wxSize frame = window->GetSize() - window->GetClientSize();
    // The cap leaves room for the title bar and borders: 1080 usable pixels and 40 of frame allow
    // a client height of 1040.
    need.DecTo(area.GetSize() - frame);
    window->SetMinClientSize(need);
    wxSize client = window->GetClientSize();
    if (client.x < need.x || client.y < need.y) {
        client.IncTo(need);
        window->SetClientSize(client);
        holder->Layout();
    }
}

void keep_fitted(wxTopLevelWindow* window) {
    fit_to_layout(window);
    wxWindow* holder = layout_holder(window);
    if (!holder) return;
    // Once the new size is laid out; several changes in a row fit once.
    auto pending = std::make_shared<bool>(false);
    holder->Bind(wxEVT_SIZE, [window, pending](wxSizeEvent& event) {
        event.Skip();
        if (*pending) return;
        *pending = true;
        window->CallAfter([window, pending] {
            *pending = false;
            // The flag is already cleared, so growth caused by this fit can queue one more pass,
            // which leaves the size alone once the need is met.
            fit_to_layout(window);
        });
    });
}

// ---- ScrolledLabel ----

ScrolledLabel::ScrolledLabel(wxWindow* parent, const wxString& text, int wrap_width, int max_height)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL),
      wrap_width_(wrap_width),
      max_height_(max_height) {
    SetCanFocus(false);
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
    SetScrollRate(0, 10);
    text_ = new wxStaticText(this, wxID_ANY, "");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text_, 0, wxEXPAND);
    SetSizer(sizer);
    set(text);
}

void ScrolledLabel::set(const wxString& value) {
    // Wrap puts line breaks into the current label, so it has to follow each new text.
    text_->SetLabelText(value);
    text_->Wrap(wrap_width_);
    const wxSize best = text_->GetBestSize();
    text_->SetMinSize(best);
    // Room for the scroll bar, so that a long text is never cut at the side.
    const int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    // With a wrap width of 400, a bar of 16 and text 300 high, a max_height of 200 gives 416x200
    // and the rest scrolls.
    SetMinSize(wxSize(wrap_width_ + std::max(bar, 0), std::min(best.y, max_height_)));
    FitInside();
    Scroll(0, 0);
}

// ---- wrapping list rows ----

void uniform_list_rows(wxListBox* list) {
#ifdef __WXGTK__
    GtkTreeView* view = list->m_treeview;
    if (!view) return;
    // GTK accepts fixed height mode only when all columns have fixed sizing, so this loop must
    // come first.
    for (unsigned i = 0; i < gtk_tree_view_get_n_columns(view); ++i)
        gtk_tree_view_column_set_sizing(gtk_tree_view_get_column(view, static_cast<int>(i)),
                                        GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_set_fixed_height_mode(view, TRUE);
#else
    (void)list;
#endif
}

void wrap_list_rows(wxListBox* list) {
#ifdef __WXGTK__
    GtkTreeView* view = list->m_treeview;
    GtkTreeViewColumn* column = view ? gtk_tree_view_get_column(view, 0) : nullptr;
    if (!column) return;
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    GtkCellRenderer* text = nullptr;
    for (GList* c = cells; c; c = c->next)
        if (GTK_IS_CELL_RENDERER_TEXT(c->data)) text = GTK_CELL_RENDERER(c->data);
    // Only the list itself belongs to the caller; the renderers stay with the column, so `text`
    // remains usable.
    g_list_free(cells);
    if (!text) return;
    g_object_set(text, "wrap-mode", PANGO_WRAP_WORD_CHAR, nullptr);
    auto apply = [list, view, column, text] {
        int xpad = 0;
        gtk_cell_renderer_get_padding(text, &xpad, nullptr);
        int separator = 0;
        gtk_widget_style_get(GTK_WIDGET(view), "horizontal-separator", &separator, nullptr);
        int bar_width = 0;
        if (GTK_IS_SCROLLED_WINDOW(list->m_widget)) {
            auto* scrolled = GTK_SCROLLED_WINDOW(list->m_widget);
            GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(scrolled);
            if (bar && !gtk_scrolled_window_get_overlay_scrolling(scrolled))
                gtk_widget_get_preferred_width(bar, nullptr, &bar_width);
        }
        int width = list->GetClientSize().x - bar_width - 2 * xpad - separator - 6;
        width = std::max(width, 40);
        int current = -1;
        g_object_get(text, "wrap-width", &current, nullptr);
        // Size events that leave the width alone stop here, so a change of height does not measure
        // all rows again.
        if (current == width) return;
        g_object_set(text, "wrap-width", width, nullptr);
        // Every row is measured again at the new width.
        gtk_tree_view_column_queue_resize(column);
    };
    list->Bind(wxEVT_SIZE, [apply](wxSizeEvent& event) {
        event.Skip();
        apply();
    });
    apply();
#else
    (void)list;
#endif
}

}  // namespace pellix
