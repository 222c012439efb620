#include "app/client_app.h"
#include "app/sign_in.h"
#include "config/client_conf.h"
#include "config/user_settings.h"
#include "platform/toolkit_gl.h"
#include "protocol/active_server.h"

#include <malloc.h>

wxIMPLEMENT_APP_NO_MAIN(pellix::ClientApp);

int main(int argc, char** argv) {
    // A fixed threshold: the pieces of file data in flight (a few hundred
    // KB) are reused from the heap, anything larger goes back to the system
    // when freed. Left to itself the allocator raises the threshold after
    // the first large free and keeps megabytes in its heaps after a transfer.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // Freed pieces stay in the heap while a file streams, instead of going
    // back to the system and faulting in again a moment later (that doubled
    // the receiver's work); the end of a transfer hands them back
    // (release_free_heap).
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    // One heap for all threads: the few threads allocate little, and only
    // the main heap can be handed back whole at the end of a transfer.
    mallopt(M_ARENA_MAX, 1);
    // ClientApp::OnInit restores the variable once the toolkit has read it.
    pellix::ClientApp::gl_disabled_for_toolkit = pellix::disable_toolkit_gl();
    // Before anything reads the settings file or connects.
    pellix::migrate_user_settings();
    pellix::set_active_server_config_values(pellix::load_server_config());
    for (int i = 1; i < argc; ++i) pellix::ClientApp::launch_arguments.emplace_back(argv[i]);
    int rc = wxEntry(argc, argv);
    return pellix::ClientApp::handed_off ? 0 : rc;
}
