// A stand-in notification service on the session bus that records every
// Notify call (tests/support/fake_notifications.py).
#pragma once

#include "support/http_test_server.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pellix::test {

// True when a session bus is there to test against.
bool have_session_bus();

class FakeNotificationService {
public:
    explicit FakeNotificationService(const std::string& capabilities = "body,body-markup");

    // The Notify calls so far ({"app_name", "summary", "body", "timeout",
    // ...}), waiting up to `limit` until at least `count` are there.
    std::vector<Json> calls(size_t count = 0,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;

private:
    TempDir dir_;
    std::unique_ptr<HelperProcess> process_;
};

}  // namespace pellix::test
