/*
 * Follows an invite through three steps: finding a token in the program's arguments, asking a
 * server whether it is valid, and turning the answer into a line for the user. The argument and
 * text tests work on plain values; the last test talks to a test server and also checks the exact
 * line that was sent.
 */
#include "ui/account/invite.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

struct ArgsCase {
    std::vector<std::string> args;
    std::optional<InviteContext> expected;
};

// Fields are listed by hand, so one added to InviteContext is not compared until it is named here
// too.
bool operator==(const InviteContext& a, const InviteContext& b) {
    return a.invite_token == b.invite_token && a.invite_user == b.invite_user && a.invite_email == b.invite_email &&
           a.source == b.source;
}

class InviteArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(InviteArgs, Parse) {
    auto got = parse_invite_context_from_args(GetParam().args);
    // Must stop the test on a mismatch, because both optionals are dereferenced below once got is
    // set.
    ASSERT_EQ(got.has_value(), GetParam().expected.has_value());
    if (got) {
        EXPECT_TRUE(*got == *GetParam().expected)
            << got->invite_token << "|" << got->invite_user << "|" << got->invite_email << "|" << got->source;
    }
}

// Tries the decoding of a query: the plus becomes a blank, %40 becomes @, and #top does not end up
// in the email address.
const std::string kLink = "pellix://join?invite=T1&user=Ann+Lee&email=a%40b.c#top";

// Arguments are tried in order until one yields a token, so a link with an empty invite is passed
// over for the next argument. Within one query the first invite wins, T4 before T5. Text after #
// is not searched, which leaves T6 unfound. The source is the whole link, or just --invite for
// both forms of the option.
INSTANTIATE_TEST_SUITE_P(
    Table, InviteArgs,
    ::testing::Values(
        ArgsCase{{"--invite", " TOK "}, InviteContext{"TOK", "", "", "--invite"}},
        ArgsCase{{"--invite", "--invite=x"}, InviteContext{"--invite=x", "", "", "--invite"}},  // takes the next one
        ArgsCase{{"--invite="}, std::nullopt},
        ArgsCase{{"--invite"}, std::nullopt},
        ArgsCase{{kLink}, InviteContext{"T1", "Ann Lee", "a@b.c", kLink}},
        ArgsCase{{"invite=T2&user=U"}, InviteContext{"T2", "U", "", "invite=T2&user=U"}},
        ArgsCase{{"https://x.example/path", "--invite=T3"}, InviteContext{"T3", "", "", "--invite"}},
        ArgsCase{{"https://x.example/?invite=&user=u", "x?invite=T4&invite=T5"},
                 InviteContext{"T4", "", "", "x?invite=T4&invite=T5"}},
        ArgsCase{{"https://x.example/#?invite=T6"}, std::nullopt},
        ArgsCase{{"", "  "}, std::nullopt}));

TEST(InvitePreview, Texts) {
    EXPECT_EQ(invite_preview_text({{"status", "ok"}}), "Invite ready for this account. Use Create Account to continue.");
    EXPECT_EQ(invite_preview_text({{"status", "ok"}, {"invite_user", " ann "}, {"invite_email", "a@b.c"}}),
              "Invite ready for ann (a@b.c). Use Create Account to continue.");
    // Without a reason from the server a fixed text takes its place.
    EXPECT_EQ(invite_preview_text({{"status", "error"}}),
              "Invite link is not valid on this server: Unknown invite error.");
    EXPECT_EQ(invite_preview_text({{"status", "error"}, {"reason", "Expired."}}),
              "Invite link is not valid on this server: Expired.");
}

// What the server says is bounded and shown on one line with its hidden
// characters visible: a huge reason is cut, a NUL does not end the text and
// a direction override cannot turn it around.
TEST(InvitePreview, ServerTextsAreBoundedAndCleaned) {
    std::string huge = invite_preview_text({{"status", "error"}, {"reason", std::string(900000, 'x')}});
    EXPECT_LT(huge.size(), 700u);
    // The length is needed: 3 letters, the NUL and 5 letters make 9, while a plain literal would
    // end at the NUL. The NUL is shown as the visible symbol U+2400.
    EXPECT_EQ(invite_preview_text({{"status", "error"}, {"reason", std::string("bad\0token", 9)}}),
              "Invite link is not valid on this server: bad\xE2\x90\x80token");
    std::string turned = invite_preview_text({{"status", "ok"}, {"invite_user", "eve\xE2\x80\xAEtxt.exe"}});
    EXPECT_EQ(turned.find("\xE2\x80\xAE"), std::string::npos) << turned;
    EXPECT_NE(turned.find("<U+202E>"), std::string::npos) << turned;
}

TEST(InviteValidation, AgainstALiveServer) {
    test::TestServer server;
    ServerEntry e{"Test", "localhost", server.port(), test::ca_file(), false};
    // Asked before any reply is set up; a token of blanks counts as missing.
    EXPECT_EQ(fetch_invite_validation(&e, "  ")["reason"], "Missing invite token.");
    Json ok = {{"action", "invite_validation"}, {"status", "ok"}, {"invite_user", "ann"}};
    server.auto_reply("validate_invite", ok);
    EXPECT_EQ(fetch_invite_validation(&e, " T1 "), ok);
    int c = server.wait_connection();
    // The token arrives trimmed, and the member order, the blanks and the final line break are
    // part of what is compared.
    EXPECT_EQ(server.command({{"cmd", "lines"}, {"conn", c}})["lines"][0],
              "{\"action\": \"validate_invite\", \"invite_token\": \"T1\"}\n");
    server.auto_reply("validate_invite", {{"action", "other"}});
    // A reply with a different action is not taken as the answer and ends in the general failure
    // text.
    EXPECT_EQ(fetch_invite_validation(&e, "T1")["reason"], "Invite validation failed.");
}

}  // namespace
}  // namespace pellix
