// Help pages and demo videos: the texts, where the templates come from, the
// generated pages and which addresses the help window may show.
//
// No window code here; src/ui/help/help_window.h shows the pages.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

class Paths;

struct HelpContext {
    std::string_view name;
    std::string_view builtin_text;  // an HTML fragment
};

// The nine contexts, `general` first.
extern const std::vector<HelpContext> HELP_CONTEXTS;

// The page shown for a context that is not one of the nine.
inline constexpr std::string_view kGeneralHelpContext = "general";

// The texts of the first usable templates file among `candidates` (tried in
// order): members named after a context with a text that is not blank,
// trimmed. A candidate that exists but cannot be read or parsed is reported
// on `out` and skipped; one holding other JSON than an object is skipped
// silently. Empty when no candidate is usable.
std::map<std::string, std::string> load_help_templates(const std::vector<std::filesystem::path>& candidates,
                                                       const std::function<void(const std::string&)>& out);

// A page's whole text: `text` trimmed, as it is when it holds "<html" in any
// letter case, otherwise inside the page wrapper titled "Help".
std::string wrap_help_page(std::string_view text);

// Writes the nine pages ("{context}.html") into `dir` (created when missing)
// from the built-in texts with `templates` applied, and returns each
// context's page. Throws std::runtime_error naming the page when one
// cannot be written.
std::map<std::string, std::filesystem::path> write_help_pages(const std::filesystem::path& dir,
                                                             const std::map<std::string, std::string>& templates);

// The templates looked up afresh and all nine pages written in the help
// folder of `paths` (so a changed templates file counts at once). A broken
// templates file is reported on `out` (standard output when empty).
std::map<std::string, std::filesystem::path> ensure_help_docs(
    const Paths& paths, const std::function<void(const std::string&)>& out = {});

// The page shown for `context`: its own, or the `general` page.
std::filesystem::path help_page_for(const std::map<std::string, std::filesystem::path>& pages,
                                    std::string_view context);

// The address a page is loaded by: "file://" and the path, with every byte
// that is not safe in an address written as %XX (spaces, '#', '%', '?' and
// non-ASCII letters of a folder name would otherwise break it).
std::string help_page_url(const std::filesystem::path& page);

// What the help window does with an address it is asked to go to.
enum class HelpNavigation {
    Show,      // one of the generated pages (with or without a #fragment)
    Browser,   // a web or mail link: handed to the desktop's browser
    Refuse,    // anything else (other local files, scripts, data)
};

HelpNavigation decide_help_navigation(std::string_view url,
                                      const std::map<std::string, std::filesystem::path>& pages);

// --- Demo videos ---------------------------------------------------------------

struct DemoVideo {
    std::string_view key;
    std::string_view file;
    std::string_view title;
    std::string_view description;
};

extern const std::vector<DemoVideo> DEMO_VIDEOS;

const DemoVideo* find_demo_video(std::string_view key);

// "{title}. {description}": what is spoken before the box shows.
std::string demo_video_speech(const DemoVideo& video);
// The text of the "Demo Video Missing" box for the clip looked for at `clip`.
std::string demo_video_missing_text(const DemoVideo& video, const std::filesystem::path& clip);
// The text of the "Watch Demo Video" question.
std::string demo_video_offer_text(const DemoVideo& video);

}  // namespace pellix
