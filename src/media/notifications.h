// Desktop notifications, reading text aloud and the window theme: small
// best-effort services. None of them throws or reports to the user; a
// failure prints one console line.
#pragma once

#include "config/paths.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class wxWindow;

namespace pellix {

inline constexpr const char* kNotificationAppName = "Pellix Messenger";

// Shows a desktop notification for about `seconds` seconds. Returns at
// once: the notification service is talked to on a background thread, so
// this may be called from any thread.
// At most 16 wait for the service (the rest are dropped), and the title and
// text are cut to 200 and 1,000 characters.
void show_notification(const std::string& title, const std::string& message, int seconds = 5);

// The notifications waiting for the service.
std::size_t pending_notifications();

// The body as a notification server that reads body markup must receive it
// so that it shows `text` literally: no link, image or formatting can come
// out of it. Only & < > are escaped: quotes cannot open markup outside a
// tag, and servers show numeric entities such as &#39; as they are.
std::string escape_notification_body(std::string_view text);

// Starts reading `text` aloud and returns at once; nothing when there is no
// speech program (or the text is empty). On Linux the text goes to
// speech-dispatcher over its connection (system_speech()); elsewhere to the
// system's speech program on its standard input.
void speak_text(const std::string& text);

// How a system's speech program is started for `text`: the command and
// what goes to its standard input. The text is always data on standard
// input, never on the command line. Nothing on Linux, which has no program
// to start.
struct SpeechCommand {
    std::vector<std::string> argv;
    std::optional<std::string> input;
};
std::optional<SpeechCommand> speech_command(OsKind os, const std::string& text);

// What the dark theme asks of the system: the user's app theme from the
// Windows registry and the window manager's title bar attribute. The
// decisions around them (which value means dark, which attribute to try
// and keep) run on every system; system_theme_services() gives this
// system's answers, and only Windows has either service.
struct ThemeServices {
    OsKind os = OsKind::Linux;
    // A DWORD value under the current user's key; nullopt when it is
    // missing or cannot be read.
    std::function<std::optional<std::uint32_t>(const std::string& key, const std::string& value)> read_user_dword;
    // Sets a window attribute to `on`; nullopt when the window manager's
    // library cannot be loaded, else its result (0 is success).
    std::function<std::optional<long>(wxWindow* window, int attribute, bool on)> set_window_attribute;
};
ThemeServices system_theme_services();

inline constexpr const char* kThemeRegistryKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr const char* kThemeRegistryValue = "AppsUseLightTheme";

// Whether the user's Windows app theme is dark (the registry value is 0);
// false when it is anything else, missing or unreadable, and always false
// on other systems.
bool is_windows_dark_mode(const ThemeServices& services);
bool is_windows_dark_mode();

// Dark title bars through the Windows window manager: attribute 20, and
// when the window manager refuses it, 19, which is then used for every
// later window once it has worked. Returns false on other systems, when
// the library is missing and on any failure. GUI thread only.
class WxMswDarkMode {
public:
    static WxMswDarkMode& instance();
    explicit WxMswDarkMode(ThemeServices services) : services_(std::move(services)) {}
    bool enable(wxWindow* window, bool on = true);

private:
    ThemeServices services_;
    int attribute_ = 20;
};

}  // namespace pellix
