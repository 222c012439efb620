// The File Transfers window: rows newest first, and the open buttons by the
// selected row's path.
#include "platform/accessibility.h"
#include "support/gui_helpers.h"
#include "support/http_test_server.h"
#include "support/keyboard_check.h"
#include "support/layout_check.h"
#include "ui/transfer/file_transfers_dialog.h"


#include <wx/button.h>
#include <wx/dataview.h>

#include <gtest/gtest.h>

namespace pellix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shows the transfers window with a made-up history and checks its rows, its two open buttons and
// its keyboard access. Paths the window wants opened go to a callback that records them, so
// nothing is launched. A test selects a row, calls update_buttons() and then triggers the
// handlers, directly or through a button event.
void click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    // The event goes straight to the button's handlers even if the button is disabled, so callers
    // first wait until it is enabled.
    button->ProcessWindowEvent(event);
}

TEST(FileTransfersDialog, RowsNewestFirstAndButtonsByPath) {
    test::TempDir dir;
    auto kept = dir.write("kept.txt", "x");
    auto gone = dir.write("gone.txt", "x");
    // Written and then removed, which leaves a well-formed path with no file behind it.
    fs::remove(gone);
    // Listed oldest first, while the window shows the newest first: record 0 becomes row 3 and
    // record 3 becomes row 0.
    std::vector<TransferRecord> history = {
        {"2024-05-01T14:03:27.123456", "sent", "bob", "kept.txt", kept.string(), "sent"},
        {"2024-05-01T14:04:00", "received", "eve", "gone.txt", gone.string(), "received"},
        {"2024-05-01T14:05:00", "received", "eve", "x", "", "ok"},
        {"2024-05-01T14:06:00", "received", "eve", "folder", " " + dir.path().string() + " ", "received"},
    };
    // The callback holds this vector by reference, so it has to outlive the dialog.
    std::vector<std::string> opened;
    auto* dialog = new FileTransfersDialog(nullptr, history, [&](const std::string& p) { opened.push_back(p); });
    dialog->Show();
    ASSERT_TRUE(test::pump_until([&] { return dialog->IsShownOnScreen(); }));
    EXPECT_EQ(dialog->GetTitle(), "File Transfers");
    EXPECT_FALSE(accessible_name(dialog->list()).empty());

    wxDataViewListCtrl* list = dialog->list();
    ASSERT_EQ(list->GetItemCount(), 4);
    ASSERT_EQ(list->GetColumnCount(), 6u);
    const char* headings[] = {"Time", "Direction", "User", "File", "Status", "Path"};
    for (unsigned c = 0; c < 6; ++c) EXPECT_EQ(list->GetColumn(c)->GetTitle(), headings[c]);
    EXPECT_EQ(list->GetTextValue(0, 3), "folder");
    EXPECT_EQ(list->GetTextValue(3, 3), "kept.txt");
    EXPECT_EQ(list->GetTextValue(3, 1), "sent");
    EXPECT_EQ(list->GetTextValue(3, 2), "bob");
    EXPECT_EQ(list->GetTextValue(3, 4), "sent");
    // Only the year is checked, which leaves the display format of the time open.
    EXPECT_TRUE(list->GetTextValue(3, 0).Contains("2024")) << list->GetTextValue(3, 0);

    // Nothing selected: both disabled.
    EXPECT_FALSE(dialog->open_file_button()->IsEnabled());
    EXPECT_FALSE(dialog->open_folder_button()->IsEnabled());

    // `opened` lists the paths expected when both handlers run, file first. Row 3 gives the file
    // and then its folder; row 0 gives the folder alone, with the padding spaces removed.
    struct Case {
        int row;
        bool open_file, open_folder;
        std::vector<std::string> opened;
    } cases[] = {
        {3, true, true, {kept.string(), dir.path().string()}},  // an existing file
        {2, false, false, {}},                                   // deleted since
        {1, false, false, {}},                                   // empty path
        {0, false, true, {dir.path().string()}},                 // a folder, padded with spaces
    };
    for (const auto& c : cases) {
        list->SelectRow(c.row);
        dialog->update_buttons();  // a selection made by the program sends no event
        ASSERT_TRUE(test::pump_until([&] {
            return dialog->open_file_button()->IsEnabled() == c.open_file &&
                   dialog->open_folder_button()->IsEnabled() == c.open_folder;
        }, 2000ms))
            << "row " << c.row;
        // Emptied for each row, so paths from the row before cannot make this one pass or fail.
        opened.clear();
        // The handlers check the path again: a disabled button opens nothing.
        dialog->on_open_file();
        dialog->on_open_folder();
        EXPECT_EQ(opened, c.opened) << "row " << c.row;
    }
    // The buttons are wired to their handlers.
    list->SelectRow(3);
    dialog->update_buttons();
    ASSERT_TRUE(test::pump_until([&] { return dialog->open_file_button()->IsEnabled(); }, 2000ms));
    opened.clear();
    // Earlier the handlers were called directly; here the same two paths must come from button
    // events.
    click(dialog->open_file_button());
    click(dialog->open_folder_button());
    EXPECT_EQ(opened, (std::vector<std::string>{kept.string(), dir.path().string()}));

    // Keyboard and screen reader: names, letters and what they do (the
    // keyboard follows the pointer without a window manager).
    test::point_at(dialog);
    test::check_keyboard_access(dialog);
    test::check_layout(dialog);
    // Deletion is put off until the event loop runs, so the loop is pumped before the test ends
    // and its local objects go.
    dialog->Destroy();
    test::pump_for(50ms);
}

// With no records there is no row to select, so both buttons must start out disabled and the
// window must still open.
TEST(FileTransfersDialog, EmptyHistory) {
    auto* dialog = new FileTransfersDialog(nullptr, {}, [](const std::string&) {});
    dialog->Show();
    ASSERT_TRUE(test::pump_until([&] { return dialog->IsShownOnScreen(); }));
    EXPECT_EQ(dialog->list()->GetItemCount(), 0);
    EXPECT_FALSE(dialog->open_file_button()->IsEnabled());
    EXPECT_FALSE(dialog->open_folder_button()->IsEnabled());
    dialog->Destroy();
    test::pump_for(50ms);
}

}  // namespace
}  // namespace pellix
