/*
 * Tests how sounds are chosen, fetched and played, with a local HTTP server as the source of
 * packs, a temporary directory as the disk and a player that records calls in place of real
 * output. A test puts files on the server or on disk, asks the service for a sound, waits for it
 * to go idle where a download may run, and then compares requests, plays and notices. The play and
 * notice recorders can be filled from a downloading thread, so they lock while recording and hand
 * out copies.
 */
#include "media/sound_packs.h"

#include "build_config.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace pellix {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Reports success for every play and keeps the path and volume it was given, so a test sees the
// values after the service has picked the file and clamped the volume.
class LockedRecordingPlayer : public SoundPlayer {
public:
    bool play(const fs::path& wav, int volume) override {
        std::lock_guard lock(mutex);
        played.emplace_back(wav, volume);
        return true;
    }
    // The copy is made under the lock, so the caller can walk through it while another thread
    // appends a play.
    std::vector<std::pair<fs::path, int>> calls() {
        std::lock_guard lock(mutex);
        return played;
    }
    std::mutex mutex;
    std::vector<std::pair<fs::path, int>> played;
};

struct SoundFixture : testing::Test {
    test::HttpTestServer server;
    test::TempDir dir;
    LockedRecordingPlayer player;
    std::mutex notice_mutex;
    Names notices;
    // Runs on the downloading thread with each notice, before the request.
    std::function<void(const std::string&)> on_notice;
    // The service's clock stands still unless a test moves it.
    std::atomic<int> clock_ms{0};
    // Declared after the server, the player and the members its callbacks use: members are
    // destroyed in reverse order, so the fixture lets go of the service before those are gone.
    std::shared_ptr<SoundService> service;
    SoundSettings settings;

    SoundFixture() {
        // Captured by value as the fixed origin of the service's clock. The time it reads is start
        // plus clock_ms, so no real delay in a test run can make a sound late.
        const auto start = std::chrono::steady_clock::now();
        service = SoundService::create(
            {dir.path() / "shipped", dir.path() / "downloaded"}, player,
            [this](const std::string& title, const std::string& text, int seconds) {
                {
                    // The inner block ends the lock before on_notice runs. A hook that called
                    // notices_seen() with the lock still held would block forever, since
                    // std::mutex is not recursive.
                    std::lock_guard lock(notice_mutex);
                    notices.push_back(title + "|" + text + "|" + std::to_string(seconds));
                }
                if (on_notice) on_notice(text);
            },
            {}, [this, start] { return start + std::chrono::milliseconds(clock_ms.load()); });
        // The trailing slash is part of the test: the paths expected below have a single slash
        // before the pack name, so the service has to trim it.
        settings.soundpack_base_url = server.base_url() + "/";
    }
    Names paths_requested() {
        Names out;
        for (const auto& r : server.requests()) out.push_back(r["path"].get<std::string>());
        return out;
    }
    Names notices_seen() {
        std::lock_guard lock(notice_mutex);
        return notices;
    }
};

// Three dots are an ordinary name, while one or two dots would name a folder. Separators of either
// kind, bytes outside ASCII (the last letter of the fourth-listed refusal is two UTF-8 bytes), a
// question mark and the empty name are refused.
TEST(SoundNames, SafeNames) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"receive.wav", true}, {"My Pack-2_b", true}, {"...", true}, {"", false},     {".", false},
        {"..", false},         {"a/b", false},        {"..\\x", false}, {"caf\xc3\xa9", false}, {"x?y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_name(c.name), c.safe) << c.name;
}

// Both settings are trimmed and lower-cased. A chosen "none" gives no pack at all, whatever the
// default says; a chosen "default" defers to default_soundpack, where an empty value or "none"
// ends in the pack called "default". Another name wins over the default: " Chimes" with "retro"
// gives "chimes".
TEST(SoundNames, ChoosingThePack) {
    struct Case {
        const char* soundpack;
        const char* default_soundpack;
        std::optional<std::string> want;
    } cases[] = {
        {"", "", "default"},
        {"  NONE ", "retro", std::nullopt},
        {"default", " Retro ", "retro"},
        {"Default", "none", "default"},
        {"default", "", "default"},
        {" Chimes", "retro", "chimes"},
    };
    for (const auto& c : cases) {
        SoundSettings s;
        s.soundpack = c.soundpack;
        s.default_soundpack = c.default_soundpack;
        EXPECT_EQ(choose_sound_pack(s), c.want) << c.soundpack << "/" << c.default_soundpack;
    }
}

TEST(SoundNames, HelpersTable) {
    // Just the lower-case, double-quoted form counts, even outside a tag. HREF="y" and the
    // single-quoted z are passed over, the empty value is kept, and the last value is dropped
    // because its closing quote never comes.
    EXPECT_EQ(html_href_values("<a href=\"x/\">x</a> <A HREF=\"y\"> href='z' href=\"\"><a href=\"w?q"),
              (Names{"x/", ""}));
    EXPECT_EQ(afplay_command(100, "/s/a.wav"), (Names{"afplay", "-v", "1.00", "/s/a.wav"}));
    EXPECT_EQ(afplay_command(80, "a"), (Names{"afplay", "-v", "0.80", "a"}));
    // The percentage becomes a fraction with two decimals, so 5 has to give "0.05" and not "0.5".
    EXPECT_EQ(afplay_command(5, "a")[2], "0.05");
    SoundSettings s;
    // Blanks at both ends and both trailing slashes must go, so that a pack path can be appended
    // with one slash.
    s.soundpack_base_url = "  https://h.test/pellix/sounds//  ";
    EXPECT_EQ(sound_pack_base_url(s), "https://h.test/pellix/sounds");
}

TEST_F(SoundFixture, PackNoneMakesNoRequestAndPlaysNothing) {
    // Both sounds are there to be fetched, so the empty request list shows that the setting
    // stopped the service and not a lack of files.
    server.write("default/receive.wav", test::make_wav());
    server.write("default/login.wav", test::make_wav());
    settings.soundpack = "none";
    service->play_sound(settings, "receive.wav");
    service->play_startup_sound(settings);
    service->wait_idle();
    EXPECT_TRUE(paths_requested().empty());
    EXPECT_TRUE(player.calls().empty());
    EXPECT_TRUE(notices_seen().empty());
}

// The server has receive.wav in the default pack alone. "Retro" is asked for as "retro", fails
// with a notice, and the service goes on to the default pack, stores the file and plays it at the
// configured volume of 65.
TEST_F(SoundFixture, MissingFromChosenPackPlaysDefaultAfterOneDownload) {
    const std::string wav = test::make_wav();
    server.write("default/receive.wav", wav);
    settings.soundpack = "Retro";
    settings.sound_volume = 65;
    service->play_sound(settings, "receive.wav");
    service->wait_idle();

    EXPECT_EQ(paths_requested(), (Names{"/retro/receive.wav", "/default/receive.wav"}));
    fs::path stored = dir.path() / "downloaded" / "default" / "receive.wav";
    auto played = player.calls();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].first, stored);
    EXPECT_EQ(played[0].second, 65);
    EXPECT_TRUE(fs::exists(stored));
    // The temporary name must be gone after the successful download and, on the next line, after
    // the failed one; a leftover would stay in the user's sound folder.
    EXPECT_FALSE(fs::exists(dir.path() / "downloaded" / "default" / "receive.wav.part"));
    EXPECT_FALSE(fs::exists(dir.path() / "downloaded" / "retro" / "receive.wav.part"));
    EXPECT_EQ(notices_seen(), (Names{"Sound pack|Downloading sound: retro/receive.wav|3",
                                     "Sound pack|Could not download sound: retro/receive.wav|4",
                                     "Sound pack|Downloading sound: default/receive.wav|3",
                                     "Sound pack|Downloaded sound: default/receive.wav|3"}));

    // The next play finds the default copy on disk after one more try of
    // the chosen pack, silently.
    service->play_sound(settings, "receive.wav");
    service->wait_idle();
    // Two requests came from the first play and one from this one. The notices stay at four, so
    // the repeated failure of the same sound is not announced again.
    EXPECT_EQ(paths_requested().size(), 3u);
    EXPECT_EQ(player.calls().size(), 2u);
    EXPECT_EQ(notices_seen().size(), 4u);
}

TEST_F(SoundFixture, PlaysOfASoundBeingFetchedShareItsDownload) {
    server.write("default/receive.wav", test::make_wav());
    // The prefix shows up in the requested paths, yet default/receive.wav was written without it:
    // the test server takes it off before it looks for the file.
    settings.soundpack_base_url = server.base_url() + "/_slow/500";
    settings.soundpack = "retro";
    // The twenty plays are asked for before the test waits. The first needs the download, and the
    // others have to join it instead of starting their own or being dropped.
    for (int i = 0; i < 20; ++i) service->play_sound(settings, "receive.wav");
    service->wait_idle();
    // One try of the chosen pack, one download of the default: not one each.
    EXPECT_EQ(paths_requested(), (Names{"/_slow/500/retro/receive.wav", "/_slow/500/default/receive.wav"}));
    auto played = player.calls();
    ASSERT_EQ(played.size(), 20u) << "every play waited for the download";
    for (const auto& [path, volume] : played) EXPECT_EQ(path, dir.path() / "downloaded" / "default" / "receive.wav");
    EXPECT_EQ(notices_seen(), (Names{"Sound pack|Downloading sound: retro/receive.wav|3",
                                     "Sound pack|Could not download sound: retro/receive.wav|4",
                                     "Sound pack|Downloading sound: default/receive.wav|3",
                                     "Sound pack|Downloaded sound: default/receive.wav|3"}));
}

// The limit is 2000 ms and inclusive: a sound that took 2000 ms is still played, one that took
// 2001 ms is not. Lateness affects the play, not the download, so the file is stored in either
// case.
TEST_F(SoundFixture, SoundThatArrivesTooLateIsNotPlayed) {
    struct Case {
        int download_ms;  // how long the download takes on the service's clock
        bool played;
    } cases[] = {{1500, true}, {2000, true}, {2001, false}, {3000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.download_ms);
        // Each case gets its own file name, such as late1500.wav. With a shared name the second
        // case would find the first one's file on disk and download nothing.
        const std::string sound = "late" + std::to_string(c.download_ms) + ".wav";
        server.write("default/" + sound, test::make_wav());
        player.played.clear();
        // The clock moves when the "Downloading" notice arrives, which is after the play was asked
        // for and before the request, so the delay counts as download time. The prefix test leaves
        // out the "Downloaded" notice, which would otherwise add the delay a second time.
        on_notice = [&](const std::string& text) {
            if (text.rfind("Downloading", 0) == 0) clock_ms += c.download_ms;
        };
        service->play_sound(settings, sound);
        service->wait_idle();
        EXPECT_EQ(player.calls().size(), c.played ? 1u : 0u);
        // Late or not, the sound was kept: the next event plays it at once.
        service->play_sound(settings, sound);
        // Checked without wait_idle(): a sound already on disk is played within the call. It adds
        // one play to the one or none from the download.
        EXPECT_EQ(player.calls().size(), c.played ? 2u : 1u);
    }
}

TEST_F(SoundFixture, LocalSoundPlaysWithoutRequestAndShippedComesFirst) {
    auto shipped = dir.write("shipped/chimes/send.wav", test::make_wav());
    // The same sound lies in the downloaded folder as well, so the path that is played tells which
    // folder was looked at first.
    dir.write("downloaded/chimes/send.wav", test::make_wav());
    settings.soundpack = "chimes";
    service->play_sound(settings, "send.wav");
    service->wait_idle();
    EXPECT_TRUE(paths_requested().empty());
    ASSERT_EQ(player.calls().size(), 1u);
    EXPECT_EQ(player.calls()[0].first, shipped);
}

// A failure does not stop the next call from asking the server again, hence two requests. What is
// held back the second time is both notices, the "Downloading" one as well as the failure; the
// service's clock does not move between the calls.
TEST_F(SoundFixture, TwoFailedDownloadsShowOneFailureNotice) {
    EXPECT_FALSE(service->download_sound_if_missing(settings, "retro", "send.wav"));
    EXPECT_FALSE(service->download_sound_if_missing(settings, "retro", "send.wav"));
    EXPECT_EQ(paths_requested().size(), 2u);
    EXPECT_EQ(notices_seen(), (Names{"Sound pack|Downloading sound: retro/send.wav|3",
                                     "Sound pack|Could not download sound: retro/send.wav|4"}));
    EXPECT_FALSE(fs::exists(dir.path() / "downloaded" / "retro" / "send.wav"));
    EXPECT_FALSE(fs::exists(dir.path() / "downloaded" / "retro" / "send.wav.part"));
}

TEST_F(SoundFixture, DownloadSendsHeadersAndPlacesTheFile) {
    const std::string wav = test::make_wav();
    server.write("My Pack/file_send.wav", wav);
    // The file exists but has no bytes, so the request succeeds with an empty body, which is a
    // different case from a sound the server does not have.
    server.write("default/empty.wav", "");
    auto path = service->download_sound_if_missing(settings, "My Pack", "file_send.wav");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir.path() / "downloaded" / "My Pack" / "file_send.wav");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The space is percent-encoded in the URL but kept as it is in the folder name above. The
    // capitals stay too: lower-casing belongs to choosing the pack from the settings, not to the
    // download.
    EXPECT_EQ(reqs[0]["path"], "/My%20Pack/file_send.wav");
    EXPECT_EQ(reqs[0]["headers"]["user-agent"], std::string("PellixMessenger/") + build::kVersionTag);
    EXPECT_EQ(reqs[0]["headers"]["x-pellix-client"], "desktop");
    EXPECT_EQ(reqs[0]["headers"]["accept"], "application/json, audio/wav, application/octet-stream, */*");

    // An empty answer gives up without a failure notice and leaves nothing.
    EXPECT_FALSE(service->download_sound_if_missing(settings, "default", "empty.wav"));
    EXPECT_FALSE(fs::exists(dir.path() / "downloaded" / "default" / "empty.wav"));
    EXPECT_EQ(notices_seen(), (Names{"Sound pack|Downloading sound: My Pack/file_send.wav|3",
                                     "Sound pack|Downloaded sound: My Pack/file_send.wav|3",
                                     "Sound pack|Downloading sound: default/empty.wav|3"}));

    // Unsafe names are never fetched.
    for (auto [pack, sound] : {std::pair{"..", "x.wav"}, {"a/b", "x.wav"}, {"default", "../x.wav"}}) {
        EXPECT_FALSE(service->download_sound_if_missing(settings, pack, sound));
    }
    // The two requests are those for file_send.wav and empty.wav; the three unsafe pairs added
    // none, whether the bad name was the pack or the sound.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(SoundFixture, ManifestFromIndexOffersOnlySafePackNames) {
    server.write("index.json",
                 R"({"packs": {"retro": ["a.wav"], "..": [], "a/b": [], "chimes": {}, "x\\y": []}, "other": 1})");
    dir.write("shipped/local one/x.wav", "x");
    dir.write("downloaded/fetched/x.wav", "x");
    auto manifest = service->remote_manifest(settings);
    Names keys;
    for (const auto& [k, v] : manifest) keys.push_back(k);
    // The manifest keeps the names just as the index gives them, unsafe ones included, and
    // "chimes" counts although its value is not a list. A caller that builds a path from these
    // keys must check them first.
    EXPECT_EQ(keys, (Names{"..", "a/b", "chimes", "retro", "x\\y"}));
    // Here the unsafe names are filtered out. The folders found on disk, "local one" and
    // "fetched", are merged in, and "default" and "none" are offered although neither the index
    // nor a folder names them.
    EXPECT_EQ(service->list_available_packs(settings),
              (Names{"chimes", "default", "fetched", "local one", "none", "retro"}));

    // Chosen anyway (by a hand-edited setting), ".." is never used in a
    // path or a URL: the default pack is used instead.
    server.write("default/receive.wav", test::make_wav());
    settings.soundpack = "..";
    service->play_sound(settings, "receive.wav");
    service->wait_idle();
    for (const auto& p : paths_requested()) EXPECT_EQ(p.find(".."), std::string::npos) << p;
    ASSERT_EQ(player.calls().size(), 1u);
    EXPECT_EQ(player.calls()[0].first, dir.path() / "downloaded" / "default" / "receive.wav");
}

// Without an index.json the service reads the listings. From the top one it drops the links to
// parent and root and the unsafe "odd?name/", and visits retro once despite two links. In retro,
// "a.wav?v=1" loses its query, "sub/B.WAV" its folder, " a.wav " is a duplicate after trimming,
// and "bad%20name.wav" is dropped, not decoded. docs holds no WAV file and so is no pack.
TEST_F(SoundFixture, ManifestFromDirectoryListings) {
    server.write(".listing.html",
                 "<a href=\"../\">up</a><a href=\"/\">top</a><a href=\"retro/\">retro</a>"
                 "<a href=\"odd?name/\">odd</a><a href=\"docs/\">docs</a><a href=\"retro/\">again</a>");
    server.write("retro/.listing.html",
                 "<a href=\"a.wav?v=1\">a</a><a href=\"sub/B.WAV\">b</a><a href=\"x.txt\">t</a>"
                 "<a href=\"bad%20name.wav\">bad</a><a href=\" a.wav \">dup</a>");
    server.write("docs/.listing.html", "<a href=\"readme.txt\">readme</a><a href=\"../\">up</a>");
    auto manifest = service->remote_manifest(settings);
    EXPECT_EQ(manifest, (SoundManifest{{"retro", {"B.WAV", "a.wav"}}}));
    auto paths = paths_requested();
    // The folders are visited in sorted order, docs before retro, although the listing names retro
    // first.
    EXPECT_EQ(paths, (Names{"/index.json", "/", "/docs/", "/retro/"}));
}

// An index that parses as a JSON object is final, even if it yields no pack: "packs" as an array
// or missing gives an empty manifest. No index, broken text or a document that is not an object
// makes the service read the listings, which hold retro.
TEST_F(SoundFixture, IndexDocumentDecidesWhetherListingsAreRead) {
    server.write(".listing.html", "<a href=\"retro/\">retro</a>");
    server.write("retro/.listing.html", "<a href=\"a.wav\">a</a>");
    struct Case {
        const char* index;  // nullptr: no index.json
        Names packs;
    } cases[] = {
        {nullptr, {"retro"}},
        {"not json", {"retro"}},
        {"[\"retro2\"]", {"retro"}},
        {R"({"packs": ["retro2"]})", {}},
        {R"({"other": 1})", {}},
        {R"({"packs": {"retro2": []}})", {"retro2"}},
    };
    for (const auto& c : cases) {
        if (c.index) {
            server.write("index.json", c.index);
        } else {
            // In the first case there is no such file yet; remove() then returns false and does
            // not throw.
            fs::remove(server.root() / "index.json");
        }
        Names packs;
        for (const auto& [k, v] : service->remote_manifest(settings)) packs.push_back(k);
        EXPECT_EQ(packs, c.packs) << (c.index ? c.index : "(none)");
    }
}

TEST_F(SoundFixture, ServerDownLeavesLocalPacksOnly) {
    // Nothing is expected to listen on this port, so the connection itself fails and not just a
    // single file.
    settings.soundpack_base_url = "http://127.0.0.1:1";
    dir.write("shipped/default/x.wav", "x");
    EXPECT_EQ(service->list_available_packs(settings), (Names{"default", "none"}));
}

TEST_F(SoundFixture, VolumeIsClampedAndZeroPlaysNothing) {
    // The sound is on disk, so the number of plays depends on the volume alone and no download
    // comes into it.
    auto wav = dir.write("shipped/default/send.wav", test::make_wav());
    struct Case {
        int setting;
        std::optional<int> played;
    } cases[] = {{0, std::nullopt}, {-5, std::nullopt}, {1, 1}, {80, 80}, {100, 100}, {150, 100}};
    for (const auto& c : cases) {
        player.played.clear();
        settings.sound_volume = c.setting;
        service->play_sound(settings, "send.wav");
        service->wait_idle();
        if (c.played) {
            ASSERT_EQ(player.calls().size(), 1u) << c.setting;
            EXPECT_EQ(player.calls()[0].second, *c.played);
        } else {
            EXPECT_TRUE(player.calls().empty()) << c.setting;
        }
    }
}

// A WAV file lying directly in the shipped folder goes before the login.wav of the pack. Its
// extension may be in capitals, and other files such as notes.txt are not candidates. The counts
// are read without waiting, since the play happens within the call.
TEST_F(SoundFixture, StartupSoundPrefersLooseShippedFiles) {
    auto login = dir.write("shipped/default/login.wav", test::make_wav());
    service->play_startup_sound(settings);
    ASSERT_EQ(player.calls().size(), 1u);
    EXPECT_EQ(player.calls()[0].first, login);

    auto loose = dir.write("shipped/Welcome.WAV", test::make_wav());
    dir.write("shipped/notes.txt", "x");
    service->play_startup_sound(settings);
    ASSERT_EQ(player.calls().size(), 2u);
    EXPECT_EQ(player.calls()[1].first, loose);
    EXPECT_TRUE(paths_requested().empty());
}

}  // namespace
}  // namespace pellix
