/*
 * Connects the main window's announcement hooks to the sound service, desktop notifications and
 * speech, translating the stored settings into sound settings for each sound played.
 */
#include "app/media_hooks.h"

#include "media/notifications.h"
#include "ui/main/main_frame.h"

namespace pellix {

SoundSettings sound_settings_from(const UserSettings& settings) {
    SoundSettings s;
    s.soundpack = settings.text("soundpack", "default");
    s.default_soundpack = settings.text("default_soundpack", "default");
    s.soundpack_base_url = settings.text("soundpack_base_url");
    s.sound_volume = static_cast<int>(settings.integer("sound_volume", 80));
    return s;
}

void set_media_hooks(MainFrameHooks& hooks, const UserSettings& settings, std::shared_ptr<SoundService> sounds) {
    // Settings are captured by reference, so a volume changed from 80 to 30 applies to the next
    // sound; the copied pointer keeps the service alive.
    hooks.play_sound = [&settings, sounds](const std::string& sound) {
        sounds->play_sound(sound_settings_from(settings), sound);
    };
    hooks.notify = [](const std::string& title, const std::string& text, int seconds) {
        show_notification(title, text, seconds);
    };
    hooks.speak = [](const std::string& text) { speak_text(text); };
}

}  // namespace pellix
