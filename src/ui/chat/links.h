// Links in message texts and status texts, and opening a link, file or
// folder with the desktop's default handler. No window code here.
#pragma once

#include "config/paths.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix {

// Links with a scheme (http, https, ipfs, ipns, web3) and bare domain names.
inline constexpr const char* URL_REGEX = R"(((?:https?|ipfs|ipns|web3)://[^\s<>()]+))";
inline constexpr const char* BARE_DOMAIN_REGEX =
    R"(\b((?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}(?::\d{1,5})?(?:/[^\s<>()]*)?)\b)";

// Where the bare domain names of valid UTF-8 `text` are: the matches of
// BARE_DOMAIN_REGEX (begin and end), as a search from the start of the text
// finds them, in time linear in the text. An attempt that would need more
// than a bound of memory (a run of tens of thousands of labels) finds none.
std::vector<std::pair<size_t, size_t>> find_bare_domains(std::string_view text);

// The links of a text: first those with a scheme, then bare domains turned
// into https links, each once (letter case ignored), trailing punctuation
// removed. A domain inside a link with a scheme is not listed again.
std::vector<std::string> extract_urls(std::string_view text);

// Trimmed; an existing local path or a text with a scheme stays as it is;
// a bare domain gets "https://" in front.
std::string _normalize_url_target(std::string_view target);

// The command that opens `target` on `os` (the program first, the target as
// its only argument). Empty on Windows, where the shell's "open" action is
// used instead of a command.
std::vector<std::string> opener_command(OsKind os, const std::string& target);

// Opens a local path or a link with the desktop's default handler without
// waiting for it. False (and one console line) when it could not be
// started.
bool open_path_or_url(std::string_view target);

// Opens exactly this local file or folder with the desktop's default handler
// (made absolute, never cleaned as a text: what was checked is what opens).
// False (and one console line) when it could not be started.
bool open_local_path(const std::filesystem::path& path);

}  // namespace pellix
