// The help window lives in a module of its own, "pellix-help-view.so",
// loaded on the first F1: it links the web view and its browser engine,
// whose many libraries would otherwise cost every start time and memory
// that most sessions never need. This is the one entry point between the
// program and that module; both sides are built from this header.
#pragma once

#include <cstddef>

class wxWindow;

extern "C" {

// What the help window may do with an address it is asked to go to.
enum PellixHelpNavigation {
    PELLIX_HELP_SHOW = 0,
    PELLIX_HELP_BROWSER = 1,
    PELLIX_HELP_REFUSE = 2,
};

struct PellixHelpViewRequest {
    int version;         // kPellixHelpViewVersion of the program
    wxWindow* parent;    // may be null
    const char* url;     // the page, "file://..."
    void* context;       // handed back to the calls below
    // Every address the view is about to load, links included; GUI thread.
    int (*decide)(void* context, const char* url);
    // A link that belongs in the desktop's browser; GUI thread.
    void (*open_in_browser)(void* context, const char* url);
    char* error;         // a reason on failure, NUL-terminated
    size_t error_size;
};

// Shows the modal "Help" window with the page and returns once it has been
// closed (0), or fails before showing anything (not 0, with the reason in
// `error`). GUI thread only.
int pellix_show_help_view(const PellixHelpViewRequest* request);

}

inline constexpr int kPellixHelpViewVersion = 1;
inline constexpr const char* kPellixHelpViewEntry = "pellix_show_help_view";
