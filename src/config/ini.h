// INI files in the dialect client.conf has always been written in.
//
// Reading:
// - "[name]" starts a section (the name as written, letter case kept; text
//   after the closing bracket is ignored). "DEFAULT" holds keys that every
//   section lacking them inherits; it may appear more than once.
// - "key = value" or "key: value"; the first '=' or ':' splits. White space
//   around key and value is dropped; keys are stored in lower case.
// - Lines whose first non-blank character is '#' or ';' are comments; a '#'
//   or ';' after a value belongs to the value.
// - A line indented deeper than its key line continues the value; blank lines
//   between continuation lines are kept, trailing ones dropped. Comment lines
//   inside a value are skipped.
// - No %-substitution.
// The whole file is refused when it has text before the first section, a
// section or key twice (within one file), or a line that is none of the above.
//
// Writing: DEFAULT first when it has keys, then every section in order, each
// as its header, one "key = value" line per key (continuation lines indented
// by a tab) and an empty line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix {

class IniFile {
public:
    using Keys = std::vector<std::pair<std::string, std::string>>;

    // Parses `text`; nullopt with the reason in `error` when the file is
    // refused. A UTF-8 byte order mark at the start is skipped.
    static std::optional<IniFile> parse(std::string_view text, std::string* error = nullptr);

    // Section names in file order, without DEFAULT.
    std::vector<std::string> sections() const;
    bool has_section(std::string_view section) const;
    // The value of `key` (any letter case) in `section`, else in DEFAULT;
    // nullopt when neither has it or the section does not exist.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // The keys of a section as stored (lower case), without inherited ones.
    const Keys* keys(std::string_view section) const;

    // Appends an empty section unless it exists (or is DEFAULT).
    void add_section(std::string_view section);
    // Sets a key, adding the section when missing; an existing key keeps its place.
    void set(std::string_view section, std::string_view key, std::string value);

    std::string to_text() const;

private:
    struct Section {
        std::string name;
        Keys keys;
    };
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;

    Keys defaults_;
    std::vector<Section> sections_;
};

// Reading an INI file from disk.
struct IniReadResult {
    bool present = false;         // the file exists (it may still be refused)
    std::optional<IniFile> file;  // the parsed file; nullopt when missing or refused
    std::string error;            // why a present file was refused or unreadable
};
IniReadResult read_ini_file(const std::filesystem::path& path);

}  // namespace pellix
