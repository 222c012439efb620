// user_settings.json as found on disk: loading never fails or throws, and
// gives settings that write out as JSON.
#include "config/user_settings.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("pellix-fuzz-settings-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pellix::SettingsContext context;
    context.settings_path = scratch() / "user_settings.json";
    context.client_conf = scratch() / "client.conf";  // never written: the built-in server list
    context.console = [](const std::string&) {};
    {
        std::ofstream out(context.settings_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    pellix::UserSettings loaded = pellix::load_user_config_without_password(context);
    (void)loaded.data().dump();
    return 0;
}
