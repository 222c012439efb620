#include "app/client_app.h"
#include "app/sign_in.h"
#include "config/client_conf.h"
#include "config/user_settings.h"
#include "protocol/active_server.h"

wxIMPLEMENT_APP_NO_MAIN(pellix::ClientApp);

int main(int argc, char** argv) {
    // Before anything reads the settings file or connects.
    pellix::migrate_user_settings();
    pellix::set_active_server_config_values(pellix::load_server_config());
    int rc = wxEntry(argc, argv);
    return pellix::ClientApp::handed_off ? 0 : rc;
}
