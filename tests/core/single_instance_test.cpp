#include "app/single_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pellix {
namespace {

using namespace std::chrono_literals;

void send_bytes(int port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
}

TEST(RestoreListener, OnlyTheExactWordRestores) {
    std::atomic<int> restores{0};
    auto listener = RestoreListener::start(0, [&] { ++restores; });
    ASSERT_TRUE(listener);
    // The listener takes one connection at a time (backlog 1), so each
    // client waits until the previous one was read.
    auto wait_handled = [&](int n) {
        for (int i = 0; i < 500 && listener->handled() < n; ++i) std::this_thread::sleep_for(10ms);
        return listener->handled() >= n;
    };
    // Ignored: a trailing newline, capitals, nothing at all.
    send_bytes(listener->port(), "restore\n");
    ASSERT_TRUE(wait_handled(1));
    send_bytes(listener->port(), "RESTORE");
    ASSERT_TRUE(wait_handled(2));
    send_bytes(listener->port(), "");
    ASSERT_TRUE(wait_handled(3));
    EXPECT_EQ(restores, 0);
    EXPECT_TRUE(send_restore_request(listener->port()));
    ASSERT_TRUE(wait_handled(4));
    EXPECT_EQ(restores, 1);
}

TEST(RestoreListener, SilentClientIsDroppedAfterASecond) {
    std::atomic<int> restores{0};
    auto listener = RestoreListener::start(0, [&] { ++restores; });
    ASSERT_TRUE(listener);
    // A client that connects and says nothing, and a real request behind it.
    int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(listener->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto connected = std::chrono::steady_clock::now();
    EXPECT_TRUE(send_restore_request(listener->port()));

    timeval limit{5, 0};
    ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "the listener closes the silent connection";
    auto held = std::chrono::steady_clock::now() - connected;
    ::close(idle);
    // One second to speak; the bound on the close is loose, as a loaded
    // machine may wake the listener late.
    EXPECT_EQ(kRestoreReadLimit, 1000ms);
    EXPECT_LT(held, kRestoreReadLimit + 3s);
    EXPECT_GE(held, 500ms) << "a client gets time to speak";

    for (int i = 0; i < 500 && restores == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(restores, 1);
}

TEST(RestoreListener, BusyPortAndNoListener) {
    auto first = RestoreListener::start(0, [] {});
    ASSERT_TRUE(first);
    EXPECT_FALSE(RestoreListener::start(first->port(), [] {}));
    int port = first->port();
    first.reset();  // stops and joins
    EXPECT_FALSE(send_restore_request(port, 300ms));
}

TEST(SingleInstance, NamePerUser) { EXPECT_EQ(single_instance_name("ann"), "PellixMessenger-ann"); }

}  // namespace
}  // namespace pellix
