// F1 help: the page for a window's context, in the help window or, when
// that cannot be shown, in the desktop's browser. GUI thread only.
#pragma once

#include <filesystem>
#include <string>

class wxWindow;

namespace pellix {

// Generates the help pages and shows the one for `context` (the `general`
// page for an unknown context) over `parent`, which may be null. Returns
// once the help window has been closed, or at once when the page went to
// the browser. When the pages cannot be written nothing is shown and the
// reason goes to standard error.
void open_help_docs_for_context(const std::string& context, wxWindow* parent);

// Makes F1 (without modifiers) anywhere in `window` open the help for
// `context`, for windows that have no key handling of their own for it.
void bind_help_key(wxWindow* window, const std::string& context);

// Where the help window module is looked for first (the tests point it at
// the one in the build). Empty: only the installed places.
void set_help_view_module(const std::filesystem::path& module);

}  // namespace pellix
