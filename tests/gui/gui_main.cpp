// GoogleTest main for window tests: a real wx application on the display
// (Xvfb in the test command). Asserts fail the test instead of opening a box,
// and log errors go to stderr instead of modal dialogs.
#include "app/modal_dialogs.h"
#include "platform/toolkit_gl.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <gtest/gtest.h>

namespace {

void fail_on_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str()
                                          << " " << msg.utf8_str();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wxSetAssertHandler(fail_on_assert);
    wxApp::SetInstance(new wxApp());
    // The toolkit without OpenGL, as the program starts it (the help
    // window's web view would otherwise load the graphics drivers).
    const bool gl_disabled_here = pellix::disable_toolkit_gl();
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot start the window system (is DISPLAY set?)\n");
        return 1;
    }
    pellix::restore_toolkit_gl(gl_disabled_here);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    pellix::ModalDialogs::install();
    int rc = RUN_ALL_TESTS();
    wxEntryCleanup();
    return rc;
}
