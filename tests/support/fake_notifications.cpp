/*
 * Runs a Python helper as the notification service and reads back the calls it records. The
 * constructor goes on only if the helper's first line is "ready"; calls() then polls the JSON
 * lines file in dir_ that the helper writes.
 */
#include "support/fake_notifications.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace pellix::test {

bool have_session_bus() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return addr && *addr && std::string(addr) != "disabled:";
}

FakeNotificationService::FakeNotificationService(const std::string& capabilities) {
    std::string script = std::string(PELLIX_SOURCE_DIR) + "/tests/support/fake_notifications.py";
    process_ = std::make_unique<HelperProcess>(std::vector<std::string>{
        "/usr/bin/python3", script, "--record", (dir_.path() / "calls.jsonl").string(), "--caps", capabilities});
    if (process_->first_line() != "ready") throw std::runtime_error("the fake notification service did not start");
}

std::vector<Json> FakeNotificationService::calls(size_t count, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Each pass rereads the file from its start, so the list begins empty again.
        std::vector<Json> out;
        std::ifstream in(dir_.path() / "calls.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            // A line still being written has no final line break yet.
            if (in.eof()) break;
            out.push_back(Json::parse(line));
        }
        // A count of 0 returns after one pass; at the deadline the caller gets a shorter list, not
        // an error.
        if (out.size() >= count || std::chrono::steady_clock::now() >= deadline) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace pellix::test
