/*
 * Checks how a loosely typed JSON server record becomes a ServerEntry with usable defaults: a
 * table covers the port, and a plain test covers names, flags and the comparison of two entries.
 */
#include "config/server_entry.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

struct PortCase {
    Json port;
    std::int64_t expected;
};

class PortNormalisation : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortNormalisation, Table) {
    // Text is trimmed and must be a whole number, so " 4242 " gives 4242 but "4.5" falls back to
    // 2005. A JSON number is truncated, 42.9 to 42. Zero and negative ports also fall back, while
    // 70000 is kept: there is no upper limit here.
    Json record = {{"host", "h"}, {"port", GetParam().port}};
    EXPECT_EQ(normalize_server_entry(record).port, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortNormalisation,
                         ::testing::Values(PortCase{2500, 2500}, PortCase{0, 2005}, PortCase{-4, 2005},
                                           PortCase{"abc", 2005}, PortCase{" 4242 ", 4242}, PortCase{42.9, 42},
                                           PortCase{70000, 70000}, PortCase{nullptr, 2005},
                                           PortCase{"4.5", 2005}));

TEST(ServerEntry, NormalisesNamesHostsAndFlags) {
    auto e = normalize_server_entry(Json{{"host", "  chat.example  "}, {"primary", 1}});
    EXPECT_EQ(e.host, "chat.example");
    EXPECT_EQ(e.name, "chat.example");
    EXPECT_EQ(e.cafile, "");
    EXPECT_EQ(e.port, 2005);
    EXPECT_TRUE(e.primary);
    EXPECT_EQ(normalize_server_entry(Json::object()).name, "Server");
    EXPECT_FALSE(normalize_server_entry(Json{{"host", "h"}, {"primary", ""}}).primary);
    // Host case and the JSON type of the port do not matter: "H" with 1 equals "h" with "1".
    EXPECT_TRUE(normalize_server_entry(Json{{"host", "H"}, {"port", 1}})
                    .same_server(normalize_server_entry(Json{{"host", "h"}, {"port", "1"}})));
}

}  // namespace
}  // namespace pellix
