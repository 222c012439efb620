// The sounds, desktop notifications and speech behind the main window's
// announcements, as the program wires them.
#pragma once

#include "config/user_settings.h"
#include "media/sound_packs.h"

#include <memory>

namespace pellix {

struct MainFrameHooks;

// The sound settings of the user's settings (pack, default pack, server,
// volume).
SoundSettings sound_settings_from(const UserSettings& settings);

// Sets the main window's play_sound, notify and speak: each sound plays
// through `sounds` with the pack and volume of `settings` as they are at that
// moment, notifications go to the desktop's notification service and texts
// are read aloud by the system's speech. `settings` must outlive the hooks.
// The hooks are called on the GUI thread and return at once.
void set_media_hooks(MainFrameHooks& hooks, const UserSettings& settings, std::shared_ptr<SoundService> sounds);

}  // namespace pellix
