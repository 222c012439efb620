/*
 * Turns INI text into an editable set of sections and writes it back as text. The parser gathers
 * value lines under pending sections, and only when the whole text is accepted does it join them
 * into the strings held in defaults_ and sections_. Lookups and edits then work on those two
 * members, with key names in lower case and a section's own key winning over the default one.
 * read_ini_file puts disk access and a UTF-8 check in front of the parser and reports the outcome
 * in its result.
 */
#include "config/ini.h"

#include "config/values.h"
#include "protocol/utf8.h"

#include <deque>
#include <fstream>
#include <iterator>
#include <set>

namespace pellix {
namespace {

// Compared exactly, letter case included, so "[default]" is an ordinary section.
constexpr std::string_view kDefaultSection = "DEFAULT";

// A fixed ASCII set, independent of the locale. Bytes of multi-byte UTF-8 characters are above
// 0x7F and so never match.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Ends lines at LF, CR or CR LF. "a\r\nb\n" gives "a" and "b": the LF after the CR is stepped
// over, and no empty line is added after the last line end. The views point into the text, which
// must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string rstrip(std::string s) {
    while (!s.empty() && is_blank(s.back())) s.pop_back();
    return s;
}

// Keys with their value lines while a file is being read.
struct PendingSection {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> keys;

    std::vector<std::string>* find(const std::string& key) {
        for (auto& [k, v] : keys) {
            if (k == key) return &v;
        }
        return nullptr;
    }
};

std::string line_error(size_t line_no, const std::string& what) {
    return "line " + std::to_string(line_no) + ": " + what;
}

}  // namespace

std::optional<IniFile> IniFile::parse(std::string_view text, std::string* error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    PendingSection defaults;
    std::deque<PendingSection> sections;  // stable addresses while growing
    // Where key lines go: nullptr before the first header.
    PendingSection* current = nullptr;
    std::string current_name;
    std::vector<std::string>* value = nullptr;  // value lines of the last key
    size_t indent_level = 0;
    std::set<std::string> seen_sections;
    std::set<std::pair<std::string, std::string>> seen_keys;
    std::string first_error;
    // Keeps the first error only. The loop goes on after a failure, and errors that follow from it
    // must not replace the message that names its cause.
    auto fail = [&](size_t line_no, const std::string& what) {
        if (first_error.empty()) first_error = line_error(line_no, what);
    };

    auto lines = split_lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        size_t line_no = n + 1;
        std::string stripped = trim_text(line);
        bool comment = !stripped.empty() && (stripped[0] == '#' || stripped[0] == ';');
        if (comment || stripped.empty()) {
            // A blank line may belong to a value that continues below it.
            if (!comment && current && value) value->push_back({});
            continue;
        }
        size_t indent = 0;
        while (indent < line.size() && is_blank(line[indent])) ++indent;
        // Tested before the header and key rules, so an indented "[x]" or "a=b" below a key is
        // value text. After a key at indent 0, a line at indent 2 continues it and one at indent 0
        // does not. Continuation lines leave indent_level alone, so they need not line up with
        // each other.
        if (current && value && indent > indent_level) {
            value->push_back(stripped);
            continue;
        }
        indent_level = indent;
        // The last bracket closes the name: in "[a]b] x" it is at 4, which gives "a]b". "[]" has
        // it at 1, is no header, and is then refused for lacking a delimiter or a section.
        size_t close = stripped.rfind(']');
        if (stripped[0] == '[' && close != std::string::npos && close > 1) {
            std::string name = stripped.substr(1, close - 1);
            // Without this reset, an indented first key of the new section would be taken as a
            // continuation of the previous section's last value.
            value = nullptr;
            if (name == kDefaultSection) {
                current = &defaults;
            } else {
                if (!seen_sections.insert(name).second) {
                    fail(line_no, "section '" + name + "' appears twice");
                    continue;
                }
                sections.push_back(PendingSection{name, {}});
                current = &sections.back();
            }
            current_name = name;
            continue;
        }
        if (!current) {
            fail(line_no, "text before the first section header");
            continue;
        }
        // The earliest of the two characters splits, so "Port: a=b" gives key "port" and value
        // "a=b".
        size_t delim = stripped.find_first_of("=:");
        if (delim == std::string::npos) {
            fail(line_no, "not a key line: '" + stripped + "'");
            continue;
        }
        std::string key = lower_ascii(rstrip(stripped.substr(0, delim)));
        if (key.empty()) {
            fail(line_no, "key line without a key: '" + stripped + "'");
            continue;
        }
        // Pairs the key with the section name, so two sections may share a key. Repeated DEFAULT
        // headers use one name and are therefore checked together.
        if (!seen_keys.insert({current_name, key}).second) {
            fail(line_no, "key '" + key + "' appears twice in section '" + current_name + "'");
            continue;
        }
        current->keys.push_back({key, {trim_text(stripped.substr(delim + 1))}});
        // Taken again after each push_back, since growing the vector may move its elements and
        // leave the earlier pointer dangling.
        value = &current->keys.back().second;
    }
    if (!first_error.empty()) {
        if (error) *error = first_error;
        return std::nullopt;
    }

    // The lines "a", "", "b", "" become "a\n\nb": inner blank lines stay and trailing white space
    // goes. A key with nothing after its delimiter but a continuation "x" yields "\nx".
    auto join = [](const std::vector<std::string>& lines_of_value) {
        std::string out;
        for (size_t i = 0; i < lines_of_value.size(); ++i) {
            if (i) out += '\n';
            out += lines_of_value[i];
        }
        return rstrip(std::move(out));
    };
    IniFile file;
    for (auto& [k, v] : defaults.keys) file.defaults_.push_back({k, join(v)});
    for (auto& s : sections) {
        Section out{s.name, {}};
        for (auto& [k, v] : s.keys) out.keys.push_back({k, join(v)});
        file.sections_.push_back(std::move(out));
    }
    return file;
}

// Matches the name exactly. DEFAULT is not kept in sections_, so it is not found here. The pointer
// is good only until a section is appended, which may move the vector's elements.
IniFile::Section* IniFile::find(std::string_view section) {
    for (auto& s : sections_) {
        if (s.name == section) return &s;
    }
    return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    for (const auto& s : sections_) {
        if (s.name == section) return &s;
    }
    return nullptr;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    for (const auto& s : sections_) names.push_back(s.name);
    return names;
}

bool IniFile::has_section(std::string_view section) const { return find(section) != nullptr; }

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    if (!s) return std::nullopt;
    std::string k = lower_ascii(key);
    for (const auto& [name, value] : s->keys) {
        if (name == k) return value;
    }
    // Reached only for a section that exists, so a missing section does not fall back to the
    // defaults.
    for (const auto& [name, value] : defaults_) {
        if (name == k) return value;
    }
    return std::nullopt;
}

// Hands out a pointer into this object, null for an unknown section. Adding a section may
// invalidate it.
const IniFile::Keys* IniFile::keys(std::string_view section) const {
    if (section == kDefaultSection) return &defaults_;
    const Section* s = find(section);
    return s ? &s->keys : nullptr;
}

void IniFile::add_section(std::string_view section) {
    if (section == kDefaultSection || find(section)) return;
    sections_.push_back(Section{std::string(section), {}});
}

void IniFile::set(std::string_view section, std::string_view key, std::string value) {
    add_section(section);
    // find() cannot return null here: add_section has just made sure of the section, and DEFAULT,
    // which it skips, takes the other branch.
    Keys& keys = section == kDefaultSection ? defaults_ : find(section)->keys;
    std::string k = lower_ascii(key);
    for (auto& [name, v] : keys) {
        if (name == k) {
            v = std::move(value);
            return;
        }
    }
    keys.push_back({k, std::move(value)});
}

std::string IniFile::to_text() const {
    std::string out;
    auto write_section = [&out](std::string_view name, const Keys& keys) {
        out += '[';
        out += name;
        out += "]\n";
        for (const auto& [k, v] : keys) {
            out += k;
            out += " = ";
            for (char c : v) {
                out += c;
                // The tab puts the next line deeper than its key, which starts at column 0. "a\nb"
                // under k is written as "k = a", then a tab and "b", and the parser reads that as
                // one value.
                if (c == '\n') out += '\t';
            }
            out += '\n';
        }
        out += '\n';
    };
    if (!defaults_.empty()) write_section(kDefaultSection, defaults_);
    for (const auto& s : sections_) write_section(s.name, s.keys);
    return out;
}

IniReadResult read_ini_file(const std::filesystem::path& path) {
    IniReadResult result;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return result;
    // Set before opening, so a file that exists but cannot be opened, read or parsed is told apart
    // from a missing one, which returns with no error text.
    result.present = true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = "cannot open " + path.string();
        return result;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        result.error = "cannot read " + path.string();
        return result;
    }
    if (!is_valid_utf8(text)) {
        result.error = path.string() + " is not UTF-8 text";
        return result;
    }
    std::string error;
    result.file = IniFile::parse(text, &error);
    if (!result.file) result.error = path.string() + ": " + error;
    return result;
}

}  // namespace pellix
