// A stand-in for a desktop program (xdg-open, spd-say, ...): a script put
// first on PATH for the lifetime of the object that records, for every call,
// its arguments and its standard input.
#pragma once

#include "support/http_test_server.h"

#include <chrono>
#include <string>
#include <vector>

namespace pellix::test {

struct RecordedCall {
    std::vector<std::string> args;  // without the program name
    std::string input;              // what arrived on standard input
};

class RecordedProgram {
public:
    // `only_this` makes PATH hold nothing but the recorder's folder, so the
    // system's programs are out of reach; with `install` false the folder
    // holds no program at all (the program is "not installed").
    explicit RecordedProgram(const std::string& name, bool install = true, bool only_this = false);
    ~RecordedProgram();
    RecordedProgram(const RecordedProgram&) = delete;
    RecordedProgram& operator=(const RecordedProgram&) = delete;

    // The calls recorded so far, in the order they were made, waiting up to
    // `limit` until at least `count` are there.
    std::vector<RecordedCall> calls(size_t count = 0,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;

private:
    TempDir dir_;
    std::string old_path_;
    bool had_path_ = false;
};

}  // namespace pellix::test
