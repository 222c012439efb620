#include "app/single_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
    // Ignored: a trailing newline, capitals, nothing at all.
    send_bytes(listener->port(), "restore\n");
    send_bytes(listener->port(), "RESTORE");
    send_bytes(listener->port(), "");
    EXPECT_TRUE(send_restore_request(listener->port()));
    for (int i = 0; i < 200 && restores == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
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
