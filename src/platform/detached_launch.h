// Starting a program detached (not waited for, no console window), as the
// Windows update scripts are started. The command is built by plain
// functions that every system compiles and tests; only the launcher that
// really starts it is Windows code. Elsewhere the system launcher refuses,
// and tests give a launcher of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellix {

struct DetachedCommand {
    // The program to start: a bare name ("cmd.exe") is the one in the
    // system folder, never one found in the program's or the working folder.
    std::string program;
    // The whole command line the program receives (UTF-8), its own name first.
    std::string command_line;
    // Variables added to (or replacing in) this program's environment for
    // the started one.
    std::vector<std::pair<std::string, std::string>> environment;
    // Started without a console window (CREATE_NO_WINDOW).
    bool no_window = false;
    bool operator==(const DetachedCommand&) const = default;
};

// The variable that carries the script's path to the command interpreter.
inline constexpr const char* kUpdateScriptVariable = "PELLIX_UPDATE_SCRIPT";

// How the Windows command interpreter runs `script` (UTF-8, absolute): the
// path travels in an environment variable that the command line expands
// inside quotes, so none of its characters (spaces, percent signs,
// brackets, ampersands, carets) is ever read as a command; an expanded
// value is not expanded again. Nothing for a path that no quoting can carry
// (a double quote, a line break, a NUL) or that is not absolute.
std::optional<DetachedCommand> windows_script_command(const std::string& script);

class DetachedLauncher {
public:
    virtual ~DetachedLauncher() = default;
    // Starts the command and returns at once; nothing when it started, else
    // the reason for the user.
    virtual std::optional<std::string> launch(const DetachedCommand& command) = 0;
};

// This system's launcher: CreateProcessW on Windows; elsewhere it starts
// nothing and says "Windows update scripts start only on Windows.".
DetachedLauncher& system_detached_launcher();

}  // namespace pellix
