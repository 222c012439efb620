/*
 * Puts a small shell script on PATH in place of a real program and turns the files it leaves
 * behind back into call records. The constructor writes the script and changes PATH, calls() polls
 * the folder the script fills, and the destructor puts PATH back. The script runs in other
 * processes, so the folder of files is the sole link between the two sides. PATH belongs to the
 * whole process, so objects whose lifetimes overlap must end in reverse order of creation.
 */
#include "support/recorded_program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace pellix::test {

RecordedProgram::RecordedProgram(const std::string& name, bool install, bool only_this) {
    std::filesystem::create_directories(dir_.path() / "calls");
    if (install) {
        // Each call writes its record beside the final name and renames it,
        // so a record is never seen half-written: arguments NUL-separated,
        // then the standard input in a second file.
        std::string calls = (dir_.path() / "calls").string();
        // The .args file is renamed last because calls() looks for that one: once it shows up, its
        // .in file is already in place. cat and mv have absolute paths since PATH may hold nothing
        // but the recorder's folder.
        std::string script =
            "#!/bin/sh\n"
            "d='" + calls + "'\n"
            "n=$$\n"
            "/bin/cat > \"$d/.$n.in\"\n"
            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/.$n.args\"\n"
            "/bin/mv \"$d/.$n.in\" \"$d/$n.in\"\n"
            "/bin/mv \"$d/.$n.args\" \"$d/$n.args\"\n";
        auto p = dir_.write("bin/" + name, script);
        ::chmod(p.c_str(), 0755);
    } else {
        std::filesystem::create_directories(dir_.path() / "bin");
    }
    // The value is copied before setenv runs, which may invalidate the pointer getenv returned.
    const char* old = std::getenv("PATH");
    had_path_ = old != nullptr;
    if (old) old_path_ = old;
    std::string bin = (dir_.path() / "bin").string();
    std::string path = only_this || !old ? bin : bin + ":" + old_path_;
    ::setenv("PATH", path.c_str(), 1);
}

RecordedProgram::~RecordedProgram() {
    if (had_path_) {
        ::setenv("PATH", old_path_.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

// Scans the folder afresh on each pass and checks the deadline after the scan, so even a zero
// limit gives one look. At the deadline it returns what is there, which may be fewer than `count`.
std::vector<RecordedCall> RecordedProgram::calls(size_t count, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    for (;;) {
        // In the order the calls were made: by the time their records were written.
        std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> records;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "calls")) {
            auto p = entry.path();
            // The dot test is needed as well: ".12.args", still being written, also has the
            // extension ".args".
            if (p.extension() != ".args" || p.filename().string()[0] == '.') continue;
            std::error_code ec;
            records.emplace_back(std::filesystem::last_write_time(p, ec), p);
        }
        std::sort(records.begin(), records.end());
        std::vector<RecordedCall> out;
        for (const auto& [written, p] : records) {
            RecordedCall call;
            std::string raw = read(p);
            size_t start = 0;
            // Each NUL ends an argument, so empty ones survive: "a\0\0b\0" gives "a", "" and "b",
            // and an empty file gives no arguments.
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\0') {
                    call.args.push_back(raw.substr(start, i - start));
                    start = i + 1;
                }
            }
            auto in = p;
            in.replace_extension(".in");
            call.input = read(in);
            out.push_back(std::move(call));
        }
        if (out.size() >= count || std::chrono::steady_clock::now() >= deadline) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace pellix::test
