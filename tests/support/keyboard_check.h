// A keyboard and screen-reader check for any shown top-level window: every
// window test calls it on the windows it opens.
//   - every focusable control has a non-empty accessible name (or a label it
//     is labelled by), and a choice list announces its selected entry;
//   - no two controls or menu titles announce the same mnemonic letter,
//     unless the README's key list names the letter as shared on purpose;
//   - pressing each announced mnemonic (real key events through the X test
//     extension) moves the focus to its control or runs its command; the
//     commands are caught before they run.
#pragma once

#include <wx/string.h>

#include <set>

class wxTopLevelWindow;

namespace pellix::test {

// Letters the README lists as shared on purpose in the window titled `title`
// (lines "Shared on purpose: Alt+X in {title}, ...").
std::set<wxChar> shared_mnemonics(const wxString& title);

// Adds a test failure for each fault found in `window`, which must be shown.
void check_keyboard_access(wxTopLevelWindow* window);

}  // namespace pellix::test
