/*
 * Delivers desktop notifications over the session D-Bus, starts text-to-speech and answers
 * questions about the Windows dark theme. show_notification cuts the text and queues it; a single
 * background thread takes the notices out in order, connects to the bus when needed, escapes the
 * body if the server reads markup, and sends it. The caller therefore never waits for the bus.
 * Speech goes to a child process or, on Linux, to the system speech object. The theme functions
 * work through a set of system services and answer false where those are absent.
 */
#include "media/notifications.h"

#include "platform/process.h"
#include "platform/speech.h"
#include "protocol/utf8.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace pellix {
namespace {

struct Notice {
    std::string title;
    std::string message;
    int seconds;
};

// Notices waiting for the service beyond this are dropped: a flood of
// events must not queue notifications faster than the service shows them.
constexpr std::size_t kMaxPendingNotifications = 16;
// Both limits apply before escaping, so the body on the bus can be longer: 1,000 ampersands grow
// to 5,000 characters.
constexpr std::size_t kNotificationTitleChars = 200;
constexpr std::size_t kNotificationBodyChars = 1000;

// One background thread delivers the notifications in order, so a slow or
// hung notification service never holds up the caller.
class NotificationQueue {
public:
    void push(Notice n) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        // The notice being delivered has already left the queue, so 17 can be in hand: 16 waiting
        // and one on its way.
        if (queue_.size() >= kMaxPendingNotifications) {
            // Printed only for the first drop in a row. dropped_ returns to 0 when a notice is
            // next accepted, which lets a later flood print once more.
            if (dropped_++ == 0) std::fprintf(stderr, "Too many notifications at once; some are not shown.\n");
            return;
        }
        dropped_ = 0;
        queue_.push_back(std::move(n));
        cv_.notify_one();
    }

    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    void run() {
        for (;;) {
            Notice n;
            {
                // The inner block releases the lock before deliver runs. Holding it there would
                // make push, and so the caller, wait for the bus.
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !queue_.empty(); });
                n = std::move(queue_.front());
                queue_.pop_front();
            }
            std::string error;
            if (!deliver(n, error)) std::fprintf(stderr, "Error showing notification: %s\n", error.c_str());
        }
    }

    // A private connection to the session bus: the shared one would end the
    // program if the bus went away.
    GDBusConnection* connection(std::string& error) {
        // The connection is kept between notices. Once it has been closed, the old reference is
        // released and a new connection is made for the notice at hand.
        if (conn_ && !g_dbus_connection_is_closed(conn_)) return conn_;
        if (conn_) {
            g_object_unref(conn_);
            conn_ = nullptr;
        }
        GError* err = nullptr;
        // Both calls can share err: without an address the second is skipped, so err is not set
        // twice.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (address) {
            conn_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &err);
            g_free(address);
        }
        if (!conn_) {
            error = err ? err->message : "no session bus";
            if (err) g_error_free(err);
            return nullptr;
        }
        g_dbus_connection_set_exit_on_close(conn_, FALSE);
        return conn_;
    }

    // Asked for each notice, so a notification server replaced while the program runs is judged by
    // its own answer. The wait ends after 3 seconds; with the 5 seconds allowed for Notify, a
    // silent server can hold the thread for about 8 seconds per notice.
    bool server_reads_markup(GDBusConnection* c) {
        GVariant* caps = g_dbus_connection_call_sync(c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                                                     G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
        // When the server does not say, escaping is the safe assumption.
        if (!caps) return true;
        bool markup = false;
        GVariantIter* iter = nullptr;
        const gchar* cap = nullptr;
        g_variant_get(caps, "(as)", &iter);
        // "&s" lends a pointer into caps instead of copying the string, so caps may be released
        // only after the loop.
        while (g_variant_iter_next(iter, "&s", &cap)) {
            if (g_strcmp0(cap, "body-markup") == 0) markup = true;
        }
        g_variant_iter_free(iter);
        g_variant_unref(caps);
        return markup;
    }

    bool deliver(const Notice& n, std::string& error) {
        GDBusConnection* c = connection(error);
        if (!c) return false;
        std::string body = server_reads_markup(c) ? escape_notification_body(n.message) : n.message;
        // Text that is not valid UTF-8 cannot travel over the bus.
        auto valid = [](const std::string& s) {
            if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
            gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
            std::string out = fixed;
            g_free(fixed);
            return out;
        };
        std::string title = valid(n.title);
        body = valid(body);
        // g_variant_new below consumes both builders, and the call takes over the floating value
        // made from them, so neither is released here. They stay empty: no action buttons and no
        // hints.
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // The service counts in milliseconds: 5 seconds become 5000, while 0 or less becomes -1,
        // which leaves the time to the server.
        gint32 expire = n.seconds > 0 ? n.seconds * 1000 : -1;
        GError* err = nullptr;
        // The 0u asks for a new notification instead of replacing an earlier one.
        GVariant* reply = g_dbus_connection_call_sync(
            c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "Notify",
            g_variant_new("(susssasa{sv}i)", kNotificationAppName, 0u, "", title.c_str(), body.c_str(), &actions,
                          &hints, expire),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!reply) {
            error = err ? err->message : "no answer";
            if (err) g_error_free(err);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    // Guards queue_, started_ and dropped_.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Notice> queue_;
    bool started_ = false;
    std::size_t dropped_ = 0;  // since the queue last had room
    GDBusConnection* conn_ = nullptr;  // used by the delivering thread only
};

NotificationQueue& notification_queue() {
    // Never destroyed: the delivering thread may still wait on it at exit.
    static auto* q = new NotificationQueue;
    return *q;
}

}  // namespace

std::size_t pending_notifications() {
#if defined(_WIN32) || defined(__APPLE__)
    return 0;
#else
    return notification_queue().pending();
#endif
}

// Goes over the input once, so the ampersands it adds are not escaped again.
std::string escape_notification_body(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += ch;
        }
    }
    return out;
}

void show_notification(const std::string& title, const std::string& message, int seconds) {
    try {
#if defined(_WIN32) || defined(__APPLE__)
        // No notification service of this kind there; the console keeps it.
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
        (void)seconds;
#else
        notification_queue().push({shown_wire_text(title, kNotificationTitleChars),
                                   shown_wire_text(message, kNotificationBodyChars), seconds});
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error showing notification: %s\n", e.what());
    }
}

// Takes the system as an argument, so each branch can be asked for on any platform. An empty
// result sends speak_text to system_speech().
std::optional<SpeechCommand> speech_command(OsKind os, const std::string& text) {
    switch (os) {
        case OsKind::MacOS:
            // say reads the text from standard input with "-f -".
            return SpeechCommand{{"say", "-f", "-"}, text};
        case OsKind::Windows:
            // The console encoding is set before standard input is read; otherwise the UTF-8 text
            // could be decoded with the console's own code page.
            return SpeechCommand{{"powershell", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                                  "[Console]::InputEncoding = [System.Text.Encoding]::UTF8; "
                                  "Add-Type -AssemblyName System.Speech; "
                                  "$s = New-Object System.Speech.Synthesis.SpeechSynthesizer; "
                                  "$s.Speak([Console]::In.ReadToEnd())"},
                                 text};
        case OsKind::Linux:
            break;
    }
    return std::nullopt;
}

void speak_text(const std::string& text) {
    try {
        if (text.empty()) return;
#if defined(__APPLE__)
        constexpr OsKind os = OsKind::MacOS;
#elif defined(_WIN32)
        constexpr OsKind os = OsKind::Windows;
#else
        constexpr OsKind os = OsKind::Linux;
#endif
        auto cmd = speech_command(os, text);
        if (!cmd) {
            system_speech().speak(text);
            return;
        }
        if (!find_program(cmd->argv[0])) return;  // no speech on this system
        std::string error;
        if (!spawn_detached(cmd->argv, &error, cmd->input, /*discard_output=*/true)) {
            std::fprintf(stderr, "TTS speak failed: %s\n", error.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TTS speak failed: %s\n", e.what());
    }
}

ThemeServices system_theme_services() {
    // Neither the registry nor the Windows window manager exists on the
    // systems this build runs on: no value to read, no library to load.
    ThemeServices services;
#if defined(__APPLE__)
    services.os = OsKind::MacOS;
#else
    services.os = OsKind::Linux;
#endif
    // Both functions are left empty. is_windows_dark_mode and WxMswDarkMode::enable test for that
    // first, as calling an empty std::function throws.
    return services;
}

bool is_windows_dark_mode(const ThemeServices& services) {
    if (services.os != OsKind::Windows || !services.read_user_dword) return false;
    try {
        std::optional<std::uint32_t> light = services.read_user_dword(kThemeRegistryKey, kThemeRegistryValue);
        return light && *light == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool is_windows_dark_mode() {
    return is_windows_dark_mode(system_theme_services());
}

// One shared object, so the attribute that worked for one window is remembered for the next.
WxMswDarkMode& WxMswDarkMode::instance() {
    static WxMswDarkMode mode(system_theme_services());
    return mode;
}

bool WxMswDarkMode::enable(wxWindow* window, bool on) {
    if (services_.os != OsKind::Windows || !services_.set_window_attribute) return false;
    try {
        std::optional<long> result = services_.set_window_attribute(window, attribute_, on);
        if (!result) return false;  // no window manager library
        // When 20 gives a nonzero result, 19 is tried on the same window. If that returns 0,
        // attribute_ becomes 19 and later windows go straight to it; if it fails too, attribute_
        // stays 20 and the next window tries both again.
        if (*result != 0 && attribute_ == 20) {
            result = services_.set_window_attribute(window, 19, on);
            if (result && *result == 0) attribute_ = 19;
        }
        return result && *result == 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace pellix
