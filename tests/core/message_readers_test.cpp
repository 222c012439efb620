#include "protocol/message_readers.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

TEST(MessageReaders, ContactsAndCapabilities) {
    auto c = read_contact_record({{"user", "bob"}, {"online", true}, {"blocked", 0}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status_text, "online");  // absent: "online"
    EXPECT_FALSE(c->is_admin);
    EXPECT_FALSE(read_contact_record({{"user", "bob"}, {"online", true}}));  // `blocked` is required
    auto cap = read_capability(Json::object());
    EXPECT_FALSE(cap.enabled);
    EXPECT_TRUE(cap.ui_visible);
    EXPECT_FALSE(cap.can_use);
    auto failed = read_add_contact_failed(Json::object());
    EXPECT_EQ(failed.reason, "Add contact failed.");
    EXPECT_TRUE(failed.invite_methods.empty());
}

TEST(MessageReaders, ChatAndTransfers) {
    auto chat = read_incoming_chat({{"from", "bot"}, {"msg", "hi"}, {"time", "1700000000"}, {"tts_audio_b64", "UklG"}});
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->tts_voice, "bot");
    EXPECT_EQ(chat->time, "1700000000");
    EXPECT_FALSE(read_incoming_chat({{"from", "bot"}, {"msg", "hi"}}));
    EXPECT_FALSE(read_message_failed({{"to", "x"}}, /*one_shot=*/false));
    EXPECT_EQ(read_message_failed({{"to", "x"}}, /*one_shot=*/true)->reason, "Message failed.");
    EXPECT_FALSE(read_typing({{"from", "x"}}).typing);

    // Without client_transfer_id the server's id is the one the offer was filed under.
    auto answer = read_file_answer({{"transfer_id", "S1"}, {"to", "bob"}, {"files", Json::array()}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->offer_id(), "S1");
    answer = read_file_answer(
        {{"transfer_id", "S1"}, {"to", "bob"}, {"files", Json::array()}, {"client_transfer_id", "C1"}});
    EXPECT_EQ(answer->offer_id(), "C1");
    auto offer = read_file_offer({{"from", "bob"}, {"files", {{{"filename", "a.txt"}}}}, {"transfer_id", "T"}});
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->files[0].size, 0);
    EXPECT_EQ(read_file_offer_failed(Json::object()).reason, "Unknown error");
    auto data = read_file_data({{"from", "bob"}, {"files", {{{"filename", "a"}}, {{"data", "aGk="}}, {{"filename", "b"}, {"data", ""}}}}});
    ASSERT_TRUE(data);  // an entry without its name or data is kept, marked
    ASSERT_EQ(data->files.size(), 3u);
    EXPECT_FALSE(data->files[0].complete);
    EXPECT_FALSE(data->files[1].complete);
    EXPECT_TRUE(data->files[2].complete);
}

TEST(MessageReaders, AccountReplies) {
    EXPECT_EQ(read_status_reply({{"status", "error"}}, "Unknown error").reason, "Unknown error");
    EXPECT_TRUE(read_status_reply({{"status", "ok"}}, "x").ok);
    auto reset = read_request_reset_reply({{"status", "ok"}}, "ann@example.com");
    EXPECT_EQ(reset.user, "ann@example.com");
    std::string reason;
    EXPECT_EQ(read_create_account_reply({{"action", "verify_pending"}}, &reason), CreateAccountOutcome::VerifyPending);
    EXPECT_EQ(read_create_account_reply({{"action", "nope"}}, &reason), CreateAccountOutcome::Failed);
    EXPECT_EQ(reason, "Unknown error");
    EXPECT_EQ(read_invite_result(Json::object()).method, "invite");
    EXPECT_EQ(read_register_passkey_reply({{"ok", true}, {"passkey_id", 12}}).passkey_id, "12");
    EXPECT_EQ(read_ok_reply(Json::object(), "Unknown revoke error").reason, "Unknown revoke error");
}

TEST(MessageReaders, DevicesAndDirectory) {
    auto devices = read_passkey_list({{"action", "passkey_list"}, {"passkeys", {{{"revoked", true}}, {{"id", 3}}}}});
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].label, "Device");
    EXPECT_TRUE(devices[0].revoked);
    EXPECT_EQ(devices[1].id, 3);
    EXPECT_TRUE(read_passkey_list({{"action", "other"}, {"passkeys", {{{"id", 1}}}}}).empty());

    Json users = {{"users",
                   {{{"user", "a"}, {"status_text", "Offline since noon"}, {"online", true}, {"is_admin", false},
                     {"is_contact", true}, {"is_blocked", false}},
                    {{"user", "b"}, {"status_text", "here"}, {"online", true}, {"is_admin", false},
                     {"is_contact", false}, {"is_blocked", false}, {"server", "Other"}},
                    {{"user", "broken"}}}}};
    auto list = read_directory_users(users);
    ASSERT_EQ(list.size(), 2u);  // the record without its required members is left out
    EXPECT_FALSE(list[0].online);  // "offline..." wins over `online`
    EXPECT_TRUE(list[1].online);
    EXPECT_EQ(list[1].server, "Other");
    EXPECT_FALSE(list[0].server);
}

}  // namespace
}  // namespace pellix
