// Desktop notifications, reading text aloud and the window theme: small
// best-effort services. None of them throws or reports to the user; a
// failure prints one console line.
#pragma once

#include "config/paths.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class wxWindow;

namespace pellix {

inline constexpr const char* kNotificationAppName = "Pellix Messenger";

// Shows a desktop notification for about `seconds` seconds. Returns at
// once: the notification service is talked to on a background thread, so
// this may be called from any thread.
void show_notification(const std::string& title, const std::string& message, int seconds = 5);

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

// The Windows app theme; always false elsewhere.
bool is_windows_dark_mode();

// Dark title bars through the Windows window manager; does nothing and
// returns false on other systems.
class WxMswDarkMode {
public:
    static WxMswDarkMode& instance();
    bool enable(wxWindow* window, bool on = true);

private:
    WxMswDarkMode() = default;
    int attribute_ = 20;
};

}  // namespace pellix
