#include "ui/help/help_window.h"

#include "config/paths.h"
#include "ui/chat/links.h"
#include "ui/help/help_docs.h"
#include "ui/help/help_view_module.h"

#include <wx/wx.h>

#include <dlfcn.h>

#include <cstdio>
#include <map>

namespace pellix {

namespace fs = std::filesystem;

namespace {

fs::path& module_override() {
    static fs::path path;
    return path;
}

// The module next to the program (a build tree), then where the package
// installs it.
std::vector<fs::path> module_candidates() {
    std::vector<fs::path> out;
    if (!module_override().empty()) out.push_back(module_override());
    const fs::path program = app_paths().program_dir();
    out.push_back(program / "pellix-help-view.so");
    out.push_back((program / PELLIX_HELP_VIEW_RELATIVE_DIR / "pellix-help-view.so").lexically_normal());
    return out;
}

using ShowHelpView = int (*)(const PellixHelpViewRequest*);

// The entry point of the first module found, loaded once and kept for the
// life of the process (the browser engine does not take being unloaded).
// Null without a module (the web view is not installed) and, with the
// reason, when the module will not load.
ShowHelpView help_view_entry(std::string* error) {
    static fs::path loaded_path;
    static ShowHelpView loaded = nullptr;
    for (const fs::path& candidate : module_candidates()) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        if (loaded && candidate == loaded_path) return loaded;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            *error = why ? why : "the help window module could not be loaded";
            return nullptr;
        }
        auto entry = reinterpret_cast<ShowHelpView>(::dlsym(handle, kPellixHelpViewEntry));
        if (!entry) {
            *error = "the help window module has no entry point";
            return nullptr;
        }
        loaded_path = candidate;
        loaded = entry;
        return entry;
    }
    return nullptr;
}

struct HelpRequestContext {
    std::map<std::string, fs::path> pages;
};

int decide(void* context, const char* url) {
    auto* help = static_cast<HelpRequestContext*>(context);
    switch (decide_help_navigation(url ? url : "", help->pages)) {
        case HelpNavigation::Show: return PELLIX_HELP_SHOW;
        case HelpNavigation::Browser: return PELLIX_HELP_BROWSER;
        case HelpNavigation::Refuse: break;
    }
    return PELLIX_HELP_REFUSE;
}

void open_in_browser(void*, const char* url) {
    if (url) open_path_or_url(url);
}

void print_out(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

void set_help_view_module(const fs::path& module) { module_override() = module; }

void open_help_docs_for_context(const std::string& context, wxWindow* parent) {
    HelpRequestContext help;
    try {
        help.pages = ensure_help_docs(app_paths());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not prepare the help pages: %s\n", e.what());
        return;
    }
    const fs::path page = help_page_for(help.pages, context);

    std::string error;
    if (ShowHelpView show = help_view_entry(&error)) {
        const std::string url = help_page_url(page);
        char reason[512] = "";
        PellixHelpViewRequest request{kPellixHelpViewVersion, parent, url.c_str(), &help, decide,
                                      open_in_browser, reason, sizeof reason};
        if (show(&request) == 0) return;
        error = reason;
    }
    if (!error.empty()) print_out("WebView help fallback: " + error);
    open_path_or_url(page.string());
}

void bind_help_key(wxWindow* window, const std::string& context) {
    window->Bind(wxEVT_CHAR_HOOK, [window, context](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_F1 && event.GetModifiers() == wxMOD_NONE) {
            open_help_docs_for_context(context, window);
            return;
        }
        event.Skip();
    });
}

}  // namespace pellix
