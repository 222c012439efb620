// Replacing a file so that readers see either the old or the new content,
// never a torn one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// Writes `bytes` to a temporary file in the folder of `path`, flushes it to
// disk and renames it over `path` (a symbolic link is followed and its target
// replaced). An existing file's permissions are kept. On failure the old
// file is untouched, the temporary file removed, and the reason returned.
std::optional<std::string> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pellix
