// The help window: a modal dialog holding one web view. Built as the module
// "pellix-help-view.so" (see help_view_module.h); it links only wx and GTK.
#include "ui/help/help_view_module.h"

#include <wx/wx.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include <gtk/gtk.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

void set_error(const PellixHelpViewRequest* request, const std::string& text) {
    if (request->error && request->error_size > 0) std::snprintf(request->error, request->error_size, "%s", text.c_str());
}

// Scripts written in the pages never run: the browser engine drops them
// while parsing. (Scripts the program itself runs through the view's API
// still work.) Without that switch scripts are turned off altogether.
bool forbid_page_scripts(wxWebView* view) {
    // The engine's settings object, looked up in the engine this module
    // already links (its property on the view cannot be read).
    using GetSettings = GObject* (*)(void*);
    static auto get_settings = reinterpret_cast<GetSettings>(::dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
    void* native = view->GetNativeBackend();
    GObject* settings = native && get_settings ? get_settings(native) : nullptr;
    if (!settings) return false;
    const char* property = g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "enable-javascript-markup")
                               ? "enable-javascript-markup"
                               : "enable-javascript";
    g_object_set(settings, property, FALSE, nullptr);
    return true;
}

class HelpViewDialog : public wxDialog {
public:
    explicit HelpViewDialog(const PellixHelpViewRequest& request)
        : wxDialog(request.parent, wxID_ANY, "Help", wxDefaultPosition, wxSize(760, 560),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          request_(request) {}

    // False, with the reason, when the view cannot be made.
    bool build(std::string* error) {
        if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
            *error = "no web view backend is available";
            return false;
        }
        view_ = wxWebView::New(wxWebViewBackendDefault);
        if (!view_) {
            *error = "the web view could not be created";
            return false;
        }
        view_->Bind(wxEVT_WEBVIEW_NAVIGATING, &HelpViewDialog::on_navigating, this);
        view_->Bind(wxEVT_WEBVIEW_NEWWINDOW, &HelpViewDialog::on_new_window, this);
        // Made on a blank page, so nothing of ours loads before scripts are off.
        if (!view_->Create(this, wxID_ANY, "about:blank", wxDefaultPosition, wxDefaultSize, 0, "Help")) {
            *error = "the web view could not be created";
            return false;
        }
        if (!forbid_page_scripts(view_)) {
            *error = "scripts could not be turned off in the web view";
            return false;
        }
        view_->EnableHistory(false);
        // What a screen reader calls the page area (the page inside has its
        // own title). The view sits in a scrolled window and a viewport:
        // each level carries the name.
        for (GtkWidget* w = view_->GetHandle(); w; w = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr) {
            atk_object_set_name(gtk_widget_get_accessible(w), "Help page");
            if (w == view_->GetNativeBackend()) break;
        }
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view_, 1, wxEXPAND);
        SetSizer(sizer);
        // The closing keys are taken at the window, before the page sees them.
        Bind(wxEVT_CHAR_HOOK, &HelpViewDialog::on_key, this);
        Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
            if (event.IsShown()) CallAfter([this] { focus_page(); });
            event.Skip();
        });
        view_->LoadURL(wxString::FromUTF8(request_.url));
        return true;
    }

    // The keys go to the page. (The view sits in a scrolled window, which
    // is what takes the focus otherwise; the browser engine must have it.)
    void focus_page() {
        view_->SetFocus();
        if (void* native = view_->GetNativeBackend(); native && GTK_IS_WIDGET(native))
            gtk_widget_grab_focus(GTK_WIDGET(native));
    }

    // Once closed, the request's context is gone: nothing reaches it.
    void finish() { finished_ = true; }

private:
    void on_key(wxKeyEvent& event) {
        const int code = event.GetKeyCode();
        const bool close_shortcut = (code == 'W' || code == 'w') && event.GetModifiers() == wxMOD_CONTROL;
        if ((code == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) || close_shortcut) {
            EndModal(wxID_CLOSE);
            return;
        }
        event.Skip();
    }

    // The blank start page and the generated pages are shown; web and mail
    // links go to the browser; everything else is refused.
    int decide(const wxString& url) const {
        if (url == "about:blank") return PELLIX_HELP_SHOW;
        if (finished_) return PELLIX_HELP_REFUSE;
        return request_.decide ? request_.decide(request_.context, url.utf8_str()) : PELLIX_HELP_REFUSE;
    }

    void on_navigating(wxWebViewEvent& event) {
        const int decision = decide(event.GetURL());
        if (decision == PELLIX_HELP_SHOW) return;
        event.Veto();
        if (decision == PELLIX_HELP_BROWSER && request_.open_in_browser && !finished_)
            request_.open_in_browser(request_.context, event.GetURL().utf8_str());
    }

    // A link meant for a new window: a page of ours opens here, a web link
    // in the browser, never a second view.
    void on_new_window(wxWebViewEvent& event) {
        const int decision = decide(event.GetURL());
        if (decision == PELLIX_HELP_SHOW) {
            view_->LoadURL(event.GetURL());
        } else if (decision == PELLIX_HELP_BROWSER && request_.open_in_browser && !finished_) {
            request_.open_in_browser(request_.context, event.GetURL().utf8_str());
        }
    }

    PellixHelpViewRequest request_;
    wxWebView* view_ = nullptr;
    bool finished_ = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int pellix_show_help_view(const PellixHelpViewRequest* request) {
    if (!request) return 1;
    if (request->version != kPellixHelpViewVersion) {
        set_error(request, "the help window module does not match the program");
        return 1;
    }
    try {
        // On the heap: the parent may go away while the window is open (a
        // ban closes the main window), taking the dialog with it.
        auto* dialog = new HelpViewDialog(*request);
        wxWeakRef<HelpViewDialog> alive(dialog);
        std::string error;
        if (!dialog->build(&error)) {
            dialog->Destroy();
            set_error(request, error);
            return 1;
        }
        dialog->ShowModal();
        if (alive) {
            alive->finish();
            alive->Destroy();
        }
        return 0;
    } catch (const std::exception& e) {
        set_error(request, e.what());
    } catch (...) {
        set_error(request, "unknown error");
    }
    return 1;
}
