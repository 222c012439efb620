// Starting helper programs (openers, speech) without a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellix {

// Starts argv[0] (looked up on PATH when it has no slash) with exactly the
// given arguments, no shell, standard input from /dev/null or, with
// `stdin_data`, fed that text. Does not wait: the child is reaped in the
// background. False with the reason in `error` when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv, std::string* error = nullptr,
                    const std::optional<std::string>& stdin_data = std::nullopt, bool discard_output = false);

// The full path of an executable found on PATH, or nothing.
std::optional<std::string> find_program(const std::string& name);

}  // namespace pellix
