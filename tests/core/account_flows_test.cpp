// Account creation, reset and change decisions, and the passkey requests
// waited for through the session reader's hand-over.
#include "protocol/json.h"
#include "ui/account/account_models.h"
#include "ui/account/passkey_model.h"
#include "platform/random_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// The exchange itself worked, whatever the reply says: a reply with status "error" still goes
// through here, because a refusal by the server is not a connection error.
ExchangeResult replied(Json reply) { return {true, std::move(reply), ""}; }
// An exchange that got no reply: the object is empty and only the error text is filled, which the
// steps turn into their connection error boxes.
ExchangeResult broken(const std::string& error) { return {false, Json::object(), error}; }

// A repeated token would leave the set smaller than the 200 draws, so the final size proves that
// no two were equal.
TEST(PasskeyToken, SixtyFourUrlSafeCharactersAndNeverTheSame) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string t = make_passkey_token();
        ASSERT_EQ(t.size(), 64u);
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char may hold.
        for (char c : t) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 200u);
    // The alphabet and the missing padding, on known bytes.
    const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0x01};
    // The first three bytes split into the six-bit groups 62, 63, 62, 63, the two places where the
    // URL-safe alphabet differs from plain base64, hence "-_-_". The last byte 0x01 gives the
    // groups 0 and 16, "AQ", and the usual "==" is left off.
    EXPECT_EQ(base64url_nopad(bytes, 4), "-_-_AQ");
}

TEST(CreateAccount, InvitePrefillFollowsAPositiveValidation) {
    InviteContext link{"T1", "linkuser", "link@example.com", "pellix://x?invite=T1"};
    // With neither a link nor a validation there is no invite at all, rather than an invite with
    // empty fields.
    EXPECT_FALSE(account_invite(std::nullopt, std::nullopt));
    auto plain = account_invite(link, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->invite_user, "linkuser");
    // The server names another user and no e-mail: the user is replaced, the e-mail stays.
    auto validated = account_invite(link, Json{{"status", "ok"}, {"invite_user", " other "}});
    // The name from the server is trimmed: " other " becomes "other".
    EXPECT_EQ(validated->invite_user, "other");
    EXPECT_EQ(validated->invite_email, "link@example.com");
    // A refused validation never changes the prefill.
    EXPECT_EQ(account_invite(link, Json{{"status", "error"}, {"invite_user", "x"}})->invite_user, "linkuser");

    // The comparison is made on the dumped text, so the order of the keys counts too. The user
    // name goes out with its spaces, and without an invite the invite_token key is absent, not
    // empty.
    EXPECT_EQ(dump_json(create_account_request(" ann ", "pw", "", std::nullopt)),
              R"({"action": "create_account", "user": " ann ", "pass": "pw", "email": ""})");
    // The typed name and e-mail are sent, not the prefill: the invite adds nothing but its token
    // "T1".
    EXPECT_EQ(dump_json(create_account_request("ann", "pw", "a@b", plain)),
              R"({"action": "create_account", "user": "ann", "pass": "pw", "email": "a@b", "invite_token": "T1"})");
}

TEST(CreateAccount, ChecksAndReplies) {
    struct Case {
        const char *user, *pass, *confirm;
        std::optional<std::string> refusal;
    };
    // Blankness is judged on the trimmed name, yet " ann " passes as typed. In the second case
    // both passwords are empty and therefore equal, so it is the blank check that refuses it. "pw"
    // against "pW" shows that the comparison minds letter case.
    for (const Case& c : std::vector<Case>{{"  ", "pw", "pw", "Username and password cannot be blank."},
                                           {"ann", "", "", "Username and password cannot be blank."},
                                           {"ann", "pw", "pW", "Passwords do not match."},
                                           {" ann ", "pw", "pw", std::nullopt}}) {
        EXPECT_EQ(check_new_account(c.user, c.pass, c.confirm), c.refusal) << c.user << "/" << c.confirm;
    }
    // Creation is decided by the reply's action; these replies carry no status.
    EXPECT_EQ(create_account_step(replied({{"action", "create_account_success"}})).kind, AccountStepKind::Created);
    AccountStep pending = create_account_step(replied({{"action", "verify_pending"}}));
    EXPECT_EQ(pending.kind, AccountStepKind::VerifyPending);
    EXPECT_EQ(pending.box.title, "Verification Required");
    // A failure without a reason is told as "Unknown error".
    AccountStep failed = create_account_step(replied({{"action", "create_account_failed"}}));
    EXPECT_EQ(failed.box.text, "Failed to create account: Unknown error");
    EXPECT_EQ(failed.box.title, "Creation Failed");
    AccountStep lost = create_account_step(broken("Connection refused"));
    EXPECT_EQ(lost.kind, AccountStepKind::ConnectionError);
    EXPECT_EQ(lost.box.text, "A connection error occurred: Connection refused");

    // Verification goes by the status instead: an unknown action with status "ok" still counts as
    // created.
    EXPECT_EQ(verify_account_step(replied({{"action", "whatever"}, {"status", "ok"}})).kind, AccountStepKind::Created);
    AccountStep wrong = verify_account_step(replied({{"status", "error"}, {"reason", "Invalid code."}}));
    EXPECT_EQ(wrong.kind, AccountStepKind::Failed);
    EXPECT_EQ(wrong.box.text, "Verification failed: Invalid code.");
    EXPECT_EQ(verify_account_step(broken("timed out")).kind, AccountStepKind::ConnectionError);
}

TEST(PasswordReset, TwoStepsAndTheNameSent) {
    EXPECT_EQ(PasswordResetModel::check_identifier("")->text, "Please enter email or username.");
    PasswordResetModel m;
    // A refusal without a reason shows the plain text "Error" and leaves the model on its first
    // step, so the user can try again with the same model.
    AccountBox refused = m.on_reset_requested("ann", replied({{"status", "error"}}));
    EXPECT_EQ(refused.text, "Error");
    EXPECT_EQ(refused.title, "Failed");
    EXPECT_EQ(m.step(), PasswordResetModel::Step::Identify);
    EXPECT_EQ(m.on_reset_requested("ann", broken("refused")).title, "Connection Error");
    // A reply without `user`: the typed identifier is the name sent later.
    AccountBox sent = m.on_reset_requested("ann@example.com", replied({{"status", "ok"}}));
    EXPECT_EQ(sent.title, "Code Sent");
    EXPECT_EQ(m.step(), PasswordResetModel::Step::NewPassword);
    EXPECT_EQ(m.username_cache(), "ann@example.com");
    PasswordResetModel named;
    // When the reply names the user, that name wins over what was typed: the e-mail address went
    // in, "ann" is kept for the second step.
    named.on_reset_requested("ann@example.com", replied({{"status", "ok"}, {"user", "ann"}}));
    EXPECT_EQ(named.username_cache(), "ann");

    // Both the code and the new password are required; either one empty blocks the reset.
    EXPECT_FALSE(PasswordResetModel::can_reset("", "pw"));
    EXPECT_FALSE(PasswordResetModel::can_reset("123", ""));
    // Starts as true so that the refused reply has to write false itself; a function that left the
    // flag alone would fail the check below.
    bool done = true;
    EXPECT_EQ(m.on_password_reset(replied({{"status", "bad"}, {"reason", "Code expired."}}), &done).text,
              "Code expired.");
    EXPECT_FALSE(done);
    // The same model takes a second attempt after the expired code; a refusal does not end the
    // reset.
    EXPECT_EQ(m.on_password_reset(replied({{"status", "ok"}}), &done).text, "Password changed successfully!");
    EXPECT_TRUE(done);
}

TEST(PasswordChange, ChecksInOrderAndTheResult) {
    // All three fields are wrong here, and only the first problem is told: the current password,
    // then the new one, then the match.
    EXPECT_EQ(check_password_change("", "", "x"), "Please enter your current password.");
    EXPECT_EQ(check_password_change("old", "", ""), "Please enter a new password.");
    EXPECT_EQ(check_password_change("old", "new", "New"), "New passwords do not match.");
    EXPECT_EQ(check_password_change(" old", "new ", "new "), std::nullopt);  // used as typed
    EXPECT_EQ(change_password_outcome({{"ok", true}}).text, "Password changed successfully.");
    // A result without `ok` counts as a refusal, even though its action is the expected one.
    AccountBox refused = change_password_outcome({{"action", "change_password_result"}});
    EXPECT_EQ(refused.text, "Could not change password: Unknown error.");
    EXPECT_TRUE(refused.error);
}

// A session reader stand-in: what the client writes is recorded, and a reply
// may be handed over from another thread as the reader would.
struct FakeSession {
    // Shared with every requester made from this session; the answer functions hand their replies
    // in through the same object.
    std::shared_ptr<AwaitedReplies> awaited = std::make_shared<AwaitedReplies>();
    std::mutex mutex;
    std::vector<Json> sent;
    // False plays a lost connection: the line is still recorded in `sent`, but the writer reports
    // that it could not be written.
    bool writable = true;
    std::function<void(const Json&)> answer;  // runs on a thread of its own per line
    std::vector<std::thread> threads;

    // The writer keeps a pointer to this session, so the session must outlive the requester and
    // any flow that runs on it.
    SessionRequester requester(std::chrono::milliseconds limit = 2000ms) {
        return {awaited,
                [this](const Json& m) {
                    {
                        // The inner block ends the lock before the answering thread is started, so
                        // an answer never runs while this thread holds the mutex.
                        std::lock_guard lock(mutex);
                        sent.push_back(m);
                    }
                    if (!writable) return false;
                    // The message is copied into the thread because the reference is only good for
                    // this call, while the answer may run after it has returned.
                    if (answer) threads.emplace_back([this, m] { answer(m); });
                    return true;
                },
                limit};
    }
    // Destroying a thread that was not joined would end the program. Joining here, before the
    // members go, also keeps `awaited` and `answer` alive until the last reply has been handed
    // over.
    ~FakeSession() {
        for (auto& t : threads) t.join();
    }
};

struct FakeStore {
    std::vector<std::string> saved;
    int removed = 0;
    bool can_save = true;
    PasskeyStore store() {
        return {"ann@localhost:2005",
                [this](const std::string& t) {
                    // Recorded even when saving is set to fail, so `saved` tells what was
                    // attempted, not what was kept.
                    saved.push_back(t);
                    return can_save;
                },
                [this] { ++removed; }};
    }
};

TEST(Passkeys, RegistrationSavesTheSentTokenOnlyWhenAccepted) {
    // A label of spaces falls back to the program's name and the user; any other label is trimmed.
    EXPECT_EQ(passkey_label("   ", "ann"), "Pellix Messenger - ann");
    EXPECT_EQ(passkey_label(" Laptop ", "ann"), "Laptop");

    FakeSession session;
    // The id is a number in the reply but comes out of the flow as the text "7".
    session.answer = [&](const Json&) { session.awaited->offer({{"action", "register_passkey_result"}, {"ok", true}, {"passkey_id", 7}}); };
    FakeStore keychain;
    auto done = register_passkey_flow(session.requester(), "Laptop", keychain.store());
    EXPECT_EQ(done.kind, PasskeyRegistrationOutcome::Kind::Registered);
    EXPECT_EQ(done.passkey_id, "7");
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0]["label"], "Laptop");
    ASSERT_EQ(keychain.saved.size(), 1u);
    // The token is stored exactly as it was sent. It is made on this side, so a mismatch would
    // leave the device with a token the server does not know.
    EXPECT_EQ(session.sent[0]["passkey_token"], keychain.saved[0]);
    EXPECT_EQ(keychain.saved[0].size(), 64u);

    FakeSession refusing;
    // A bare refusal: nothing may reach the keychain, and the missing reason becomes "Unknown
    // error".
    refusing.answer = [&](const Json&) { refusing.awaited->offer({{"ok", false}}); };
    FakeStore untouched;
    auto refused = register_passkey_flow(refusing.requester(), "x", untouched.store());
    EXPECT_EQ(refused.kind, PasskeyRegistrationOutcome::Kind::Refused);
    EXPECT_EQ(refused.text, "Unknown error");
    EXPECT_TRUE(untouched.saved.empty());

    FakeStore full;
    full.can_save = false;
    // The server accepts here, since the first session still answers ok, but the keychain refuses
    // the token: an outcome of its own, distinct from a refusal by the server.
    EXPECT_EQ(register_passkey_flow(session.requester(), "x", full.store()).kind,
              PasskeyRegistrationOutcome::Kind::NotStored);

    FakeSession closed;
    // Nothing answers in this session, so the text can only come from the failed write.
    closed.writable = false;
    auto lost = register_passkey_flow(closed.requester(), "x", untouched.store());
    EXPECT_EQ(lost.text, "Could not register passkey: the connection is lost.");
}

TEST(Passkeys, ASilentServerEndsTheWaitAtTheLimitAndALateReplyIsNotTakenLater) {
    FakeSession silent;
    auto started = std::chrono::steady_clock::now();
    // The limit is 300 ms, yet the message speaks of "1 second": a shorter limit is not told as 0,
    // and the singular is used.
    DeviceListOutcome list = list_passkeys_flow(silent.requester(300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_FALSE(list.ok);
    EXPECT_EQ(list.error, "the server did not answer within 1 second.");
    // The late reply is dispatched as usual, not handed to a wait that gave up.
    EXPECT_FALSE(silent.awaited->offer({{"action", "passkey_list"}, {"passkeys", Json::array()}}));

    // The session ending while a request waits answers it with the empty object.
    FakeSession ending;
    // Runs on the answering thread while the flow is still waiting, as a session's end would.
    ending.answer = [&](const Json&) { ending.awaited->end_session(); };
    DeviceListOutcome none = list_passkeys_flow(ending.requester());
    // The empty object reads as a list without devices, not as an error, unlike the timeout above.
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.devices.empty());
}

// A window waits 15 seconds for the reply to a session request (passkey
// registration, the device list) and no longer.
TEST(Passkeys, ARequestWaitsFifteenSecondsByDefault) {
    FakeSession silent;
    SessionRequester requester = silent.requester();
    // requester() puts in its own 2 second limit, so the default of a fresh SessionRequester is
    // copied back; otherwise the test would measure the helper and not the program. The test
    // really waits that long.
    requester.limit = SessionRequester{}.limit;
    auto started = std::chrono::steady_clock::now();
    DeviceListOutcome list = list_passkeys_flow(requester);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(list.ok);
    EXPECT_EQ(list.error, "the server did not answer within 15 seconds.");
    EXPECT_GE(waited, 15s);
    // A wide upper bound, so that a slow machine does not fail the test while a much longer wait
    // still does.
    EXPECT_LT(waited, 40s);
}

TEST(Passkeys, DeviceListTextsAndRevoking) {
    // Ids come as text and as numbers. The last field marks a revoked device: the Phone drops out,
    // which leaves Laptop at index 0 and Desk at index 1.
    std::vector<DeviceRecord> devices = {{Json("a1"), "Laptop", "2026-01-02", false},
                                         {Json(5), "Phone", "", true},
                                         {Json(6), "Desk", "yesterday", false}};
    auto active = active_devices(devices);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(devices_prompt(active.size()),
              "You are signed in on 2 device(s). Choose one to sign out, or cancel to keep all.");
    EXPECT_EQ(device_line(active[0]), "Laptop | created 2026-01-02");
    EXPECT_EQ(device_line(DeviceRecord{}), "Device | created ");
    EXPECT_TRUE(active_devices({{Json(1), "x", "", true}}).empty());

    Json ids = {{"ann@localhost:2005", "6"}};
    EXPECT_TRUE(is_this_device(active[1], ids, "ann@localhost:2005"));  // number 6 and text "6"
    EXPECT_FALSE(is_this_device(active[0], ids, "ann@localhost:2005"));
    EXPECT_FALSE(is_this_device(active[1], ids, "ann@other:2005"));
    EXPECT_TRUE(is_this_device(DeviceRecord{}, Json::object(), "k"));  // both empty

    FakeSession session;
    session.answer = [&](const Json& m) {
        // Only "a1", the Laptop, is refused. The reason is sent along with the accepted replies
        // too, where it has no effect on the result.
        session.awaited->offer({{"ok", m["passkey_id"] != "a1"}, {"reason", "Busy"}});
    };
    FakeStore keychain;
    // Another device: the local token stays.
    RevokeOutcome other = revoke_device_flow(session.requester(), active[1], false, keychain.store());
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(keychain.removed, 0);
    // This device: the local token goes.
    EXPECT_TRUE(revoke_device_flow(session.requester(), active[1], true, keychain.store()).deleted_local_token);
    EXPECT_EQ(keychain.removed, 1);
    // A refusal keeps it.
    RevokeOutcome refused = revoke_device_flow(session.requester(), active[0], true, keychain.store());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Busy");
    EXPECT_EQ(keychain.removed, 1);

    // Sign out all: one request per active device, even unanswered ones, then the token goes.
    FakeSession silent;
    FakeStore all;
    // The short limit keeps the two unanswered requests quick, as each of them runs into its own
    // timeout.
    revoke_all_devices_flow(silent.requester(50ms), active, all.store());
    ASSERT_EQ(silent.sent.size(), 2u);
    // The ids go back in the type they came in, "a1" as text and 6 as a number.
    EXPECT_EQ(silent.sent[0]["passkey_id"], "a1");
    EXPECT_EQ(silent.sent[1]["passkey_id"], 6);
    EXPECT_EQ(all.removed, 1);
}

}  // namespace
}  // namespace pellix
