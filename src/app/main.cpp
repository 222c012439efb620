#include "app/client_app.h"

wxIMPLEMENT_APP_NO_MAIN(pellix::ClientApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
