// A layout check for any shown top-level window. Every window test runs it
// on the windows it opens, beside the keyboard and screen-reader check, and
// so do the tests of every window added later. At the window's starting
// size and at its minimum size:
//   - no two visible controls overlap;
//   - every button, label, check box, radio button, choice and combo box is
//     at least as large as its best size, so that no label is cut;
//   - no visible control lies outside the window's client area, or outside
//     the box or panel that holds it.
// The window must have a minimum size (one its layout fits in). A scrolled
// pane counts as one control: what scrolls inside it may lie outside.
#pragma once

#include <string>
#include <vector>

class wxTopLevelWindow;

namespace pellix::test {

// The faults of `window` at its present size, one text each naming the
// controls with their labels and rectangles (client coordinates).
std::vector<std::string> layout_faults(wxTopLevelWindow* window);

// Adds a test failure for each fault of `window` (which must be shown) at
// its starting size and at its minimum size; the window gets its starting
// size back.
void check_layout(wxTopLevelWindow* window);

}  // namespace pellix::test
