/*
 * Builds the command that runs a script through the Windows command interpreter, and starts such
 * commands. windows_script_command is portable: it checks the path and fills in a DetachedCommand
 * without starting anything. On Windows the launcher converts that to UTF-16, settles where the
 * program lies, merges the extra variables into a copy of this process's environment and calls
 * CreateProcessW; on other systems the launcher only returns a refusal.
 */
#include "platform/detached_launch.h"

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <map>
#endif

namespace pellix {

std::optional<DetachedCommand> windows_script_command(const std::string& script) {
    // The explicit length 4 keeps the NUL in the search set; built from the literal alone, the
    // string would end before it and a path with an embedded NUL would get through.
    if (script.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos) return std::nullopt;
    // "C:\...", "\\server\share\..." (or "/..." where tests run it): the
    // interpreter is not left to search for a relative name.
    bool drive = script.size() > 3 && script[1] == ':' && (script[2] == '\\' || script[2] == '/');
    bool unc = script.size() > 2 && script[0] == '\\' && script[1] == '\\';
    bool posix = !script.empty() && script[0] == '/';
    if (!drive && !unc && !posix) return std::nullopt;
    DetachedCommand command;
    command.program = "cmd.exe";
    // /d: no AutoRun commands from the registry; /s /c: the outer quotes
    // go, and "%PELLIX_UPDATE_SCRIPT%" is run.
    command.command_line = std::string("cmd.exe /d /s /c \"\"%") + kUpdateScriptVariable + "%\"\"";
    command.environment = {{kUpdateScriptVariable, script}};
    command.no_window = true;
    return command;
}

namespace {

#if defined(_WIN32)

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures. Since the input length is passed instead of -1, n counts no
    // terminator and the string gets exactly n units.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring upper(std::wstring text) {
    for (auto& ch : text) ch = static_cast<wchar_t>(std::towupper(ch));
    return text;
}

// This program's environment with `extra` added: a sorted block of
// "NAME=value\0" ending in a second NUL, as CreateProcessW takes it.
std::vector<wchar_t> environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::wstring, std::wstring> vars;  // by upper-case name
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            // Entries such as "=C:=C:\" keep their leading "=".
            std::size_t eq = entry.find(L'=', 1);
            if (eq == std::wstring::npos) continue;
            vars[upper(entry.substr(0, eq))] = entry;
        }
        FreeEnvironmentStringsW(env);
    }
    // Windows variable names ignore case, so both sides are keyed in upper case: an extra "PATH"
    // replaces an inherited "Path" instead of standing beside it. The entry itself keeps the
    // spelling given.
    for (const auto& [name, value] : extra) vars[upper(wide(name))] = wide(name) + L"=" + wide(value);
    std::vector<wchar_t> block;
    for (const auto& [key, entry] : vars) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    // For A=1 and B=2 the block is "A=1\0B=2\0\0"; the empty entry marks the end.
    block.push_back(L'\0');
    return block;
}

class WindowsLauncher : public DetachedLauncher {
public:
    std::optional<std::string> launch(const DetachedCommand& c) override {
        std::wstring program = wide(c.program);
        if (program.empty()) return std::string("could not start the update script (no program)");
        if (program.find_first_of(L"\\/:") == std::wstring::npos) {
            wchar_t system_dir[MAX_PATH];
            UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
            // On success n is the length without the NUL; when the buffer is too small it is the
            // size needed, so n >= MAX_PATH means the buffer holds no usable path.
            if (n == 0 || n >= MAX_PATH) return std::string("could not find the system folder");
            program = std::wstring(system_dir, n) + L"\\" + program;
        }
        std::wstring line = wide(c.command_line);
        // CreateProcessW may write into its command line, so it gets a mutable, terminated copy.
        std::vector<wchar_t> buffer(line.begin(), line.end());
        buffer.push_back(L'\0');
        std::vector<wchar_t> env = environment_block(c.environment);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        DWORD flags = CREATE_UNICODE_ENVIRONMENT | (c.no_window ? CREATE_NO_WINDOW : 0);
        if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, flags, env.data(), nullptr, &si,
                            &pi)) {
            return "could not start the update script (error " + std::to_string(GetLastError()) + ")";
        }
        // Closing both handles does not end the child; it only gives up this process's hold on it,
        // which nothing here waits on.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return std::nullopt;
    }
};

#else

class RefusingLauncher : public DetachedLauncher {
public:
    std::optional<std::string> launch(const DetachedCommand&) override {
        return std::string("Windows update scripts start only on Windows.");
    }
};

#endif

}  // namespace

DetachedLauncher& system_detached_launcher() {
#if defined(_WIN32)
    static WindowsLauncher launcher;
#else
    static RefusingLauncher launcher;
#endif
    return launcher;
}

}  // namespace pellix
