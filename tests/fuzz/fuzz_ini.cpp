// client.conf text: whatever the INI reader accepts, writing it out and
// reading that again gives the same sections and values.
#include "config/ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto file = pellix::IniFile::parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!file) return 0;
    std::string text = file->to_text();
    auto again = pellix::IniFile::parse(text);
    if (!again) std::abort();
    if (again->sections() != file->sections()) std::abort();
    for (const std::string& section : file->sections()) {
        const auto* keys = file->keys(section);
        if (!keys) continue;
        for (const auto& entry : *keys) {
            if (again->get(section, entry.first) != file->get(section, entry.first)) std::abort();
        }
    }
    return 0;
}
