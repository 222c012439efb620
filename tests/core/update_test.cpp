// The update check, the choice of file, the progress texts, the signature
// check and the installation scripts, against a real local HTTPS server.
#include "support/http_test_server.h"
#include "support/signing_key.h"
#include "support/test_server.h"
#include "update/update_check.h"
#include "update/update_install.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

namespace pellix {
namespace {

using test::read_file;

namespace fs = std::filesystem;

using test::base64;
using TestKey = test::SigningKey;

// The body holds only the tag name, so a release made this way has no assets; the tests of the
// file choice and the download build their own release bodies.
std::string release_json(const std::string& tag) { return Json{{"tag_name", tag}}.dump(); }

// The paths come in the order of the server's request record, and a request without a recorded
// path gives an empty string. Tests that compare the whole list therefore also fix the order in
// which repositories are asked and how often.
std::vector<std::string> requested_paths(const test::HttpTestServer& server) {
    std::vector<std::string> paths;
    for (const Json& r : server.requests()) paths.push_back(r.value("path", ""));
    return paths;
}

// The match is on the whole path, so the leading slash belongs to it: "/feed.json" is found,
// "feed.json" is not.
bool asked(const test::HttpTestServer& server, const std::string& path) {
    for (const auto& p : requested_paths(server)) {
        if (p == path) return true;
    }
    return false;
}

// The environments built here point back into the fixture: the console callback holds `this`, and
// the addresses and the configuration file belong to `server` and `dir`. An environment must not
// be used after its test has ended.
class UpdateCheckTest : public ::testing::Test {
protected:
    // Each call writes the same "client.conf", so a second call in one test replaces the text that
    // an earlier environment points to. A test that needs two configurations at once has to write
    // its own files.
    UpdateEnvironment env(const std::string& conf) {
        UpdateEnvironment e = default_update_environment();
        // System and local tag are fixed here so that the outcomes depend neither on the machine
        // running the tests nor on the version being built. Tags in this fixture are newer only if
        // they lie above alpha15.3 of 2026.
        e.os = OsKind::Linux;
        e.local_tag = "v2026-alpha15.3";
        // With this base address a release lookup becomes a request for "/repos/..." on the local
        // server, where the tests can count it.
        e.api_base = server.base_url();
        e.ca_file = test::ca_file();
        e.client_conf = dir.write("client.conf", conf);
        // The lines go into a plain vector without a lock, so this callback suits one check at a
        // time; the test with overlapping checks takes it out.
        e.console = [this](const std::string& line) { console.push_back(line); };
        return e;
    }
    // Sets the answer to "/repos/<repo>/releases/latest". A repository that never got one answers
    // 404, which the tests use for a repository without releases.
    void latest(const std::string& repo, const std::string& tag) {
        server.write("repos/" + repo + "/releases/latest", release_json(tag));
    }
    // The argument makes this the HTTPS server; an instance made without one speaks plain http, as
    // in the test of refused addresses.
    test::HttpTestServer server{"server"};
    test::TempDir dir;
    std::vector<std::string> console;
};

TEST(UpdateVersionKey, TagsCompareByTheirNumbers) {
    auto key = [](const char* t) { return parse_github_tag(t); };
    ASSERT_TRUE(key("v2026-alpha15.3"));
    // The year counts by its last two digits, so 2026 gives 26, and the two last places hold the
    // alpha number and the part after its dot.
    EXPECT_EQ(*key("v2026-alpha15.3"), (VersionKey{26, 0, 15, 3}));
    // A missing part after the dot counts as 0, which is why alpha15 and alpha15.0 are equal
    // further down.
    EXPECT_EQ(*key("v2026-alpha15"), (VersionKey{26, 0, 15, 0}));
    const VersionKey local = *key("v2026-alpha15.3");
    // The places are compared from the left, so the year outweighs the alpha number: 2027-alpha1
    // is newer than the local 2026-alpha15.3, while 2025-alpha99 is older. The comparison is
    // strict, so the local tag itself is not newer.
    struct Case {
        const char* tag;
        bool newer;
    } cases[] = {{"v2026-alpha15.3", false}, {"v2026-alpha15.4", true}, {"v2026-alpha16", true},
                 {"v2027-alpha1", true},     {"v2026-alpha15", false},  {"v2025-alpha99", false},
                 {"v2026-alpha15.0", false}};
    for (const auto& c : cases) {
        auto k = key(c.tag);
        ASSERT_TRUE(k) << c.tag;
        EXPECT_EQ(*k > local, c.newer) << c.tag;
    }
    EXPECT_EQ(*key("v2026-alpha15.0"), *key("v2026-alpha15"));
    // The whole text has to match: a suffix, a space in front, a newline at the end, a five-digit
    // year or a missing number each make it no version. The last entry has twenty digits and is
    // beyond even an unsigned 64-bit number, so it must be refused rather than wrapped round to a
    // small one.
    for (const char* bad : {"v1.2.3", "2026-alpha16", "v2026-beta1", "v2026-alpha16-rc", "v2026-alpha16-rc1",
                            " v2026-alpha16", "v2026-alpha16\n", "v20266-alpha1", "v2026-alpha",
                            "v2026-alpha99999999999999999999"}) {
        EXPECT_FALSE(key(bad)) << bad;
    }
    // A tag of a million digits from a hostile server is no version and no crash.
    EXPECT_FALSE(key(("v2026-alpha" + std::string(1000000, '7')).c_str()));
}

// The feed names the version already installed. That is a valid answer but no offer, so the check
// goes on to the repositories, and the context must then describe the repository's release and not
// the feed.
TEST_F(UpdateCheckTest, FeedWithTheCurrentReleaseLetsANewerRepositoryWin) {
    server.write("feed.json", Json{{"tag", "v2026-alpha15.3"}, {"zip_url", "https://example.invalid/a.zip"}}.dump());
    latest("o/first", "v2026-alpha16");
    auto result = run_update_check(env("[updates]\nfeed_url = " + server.base_url() +
                                       "/feed.json\npreferred_repo = o/first\nfallback_repos =\n"));
    ASSERT_TRUE(result.tag);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(*result.tag, "v2026-alpha16");
    EXPECT_EQ(result.context.source, "repo");
    EXPECT_EQ(result.context.repo, "o/first");
    EXPECT_EQ(result.context.release_page, "https://github.com/o/first/releases/tag/v2026-alpha16");
    EXPECT_TRUE(asked(server, "/feed.json"));
    // The headers of both requests.
    for (const Json& r : server.requests()) {
        EXPECT_EQ(r["headers"].value("user-agent", ""), "PellixMessenger/" + std::string(VERSION_TAG));
        EXPECT_EQ(r["headers"].value("accept", ""),
                  r["path"] == "/feed.json" ? "application/json" : "application/vnd.github+json");
    }
}

// A newer release in the feed ends the search: o/first holds an even newer 2027 tag, yet no
// "/repos/" path may be requested. The empty "tag" is passed over for "tag_name", whose spaces
// have to be trimmed first because the tag parser refuses them.
TEST_F(UpdateCheckTest, NewerFeedReleaseIsOfferedWithoutAskingRepositories) {
    server.write("feed.json", Json{{"tag", ""},
                                   {"tag_name", " v2026-alpha17 "},
                                   {"mac_zip_url", "https://h/mac.zip"},
                                   {"zip_url", "https://h/any.zip"},
                                   {"zip_sig", "c2ln"},
                                   {"win_installer_url", "https://h/setup.exe"},
                                   {"repo", "feed/repo"}}
                                  .dump());
    latest("o/first", "v2027-alpha1");
    auto e = env("[updates]\nfeed_url = " + server.base_url() + "/feed.json\npreferred_repo = o/first\n");
    // On macOS both archive addresses of the feed are candidates, which makes the preference for
    // the system's own archive visible.
    e.os = OsKind::MacOS;
    auto result = run_update_check(e);
    ASSERT_TRUE(result.tag);
    EXPECT_EQ(*result.tag, "v2026-alpha17");
    const UpdateContext& c = result.context;
    EXPECT_EQ(c.source, "feed");
    EXPECT_EQ(c.feed_url, server.base_url() + "/feed.json");
    EXPECT_EQ(c.zip_url, "https://h/mac.zip");  // macOS prefers its own archive
    EXPECT_EQ(c.installer_url, "https://h/setup.exe");
    EXPECT_EQ(c.repo, "feed/repo");
    // Signatures are stored under the address of the file they belong to. "zip_sig" is therefore
    // found under any.zip even though mac.zip was chosen, and cannot be taken for the signature of
    // the other archive.
    EXPECT_EQ(c.feed_signatures.at("https://h/any.zip"), "c2ln");
    for (const auto& p : requested_paths(server)) EXPECT_EQ(p.find("/repos/"), std::string::npos) << p;
}

// A later repository replaces the best find only with a strictly newer tag, so a/b keeps its place
// when c/d offers the same alpha16. The tag of e/f has a suffix and is no version, however high
// its number.
TEST_F(UpdateCheckTest, EqualNewerTagsKeepTheFirstRepositoryAndOddTagsAreIgnored) {
    latest("a/b", "v2026-alpha16");
    latest("c/d", "v2026-alpha16");
    latest("e/f", "v2026-alpha99-rc1");
    // The list holds a repeat of the preferred repository, a blank entry and a name without a
    // slash. All three drop out, which leaves a/b, e/f and c/d.
    auto result = run_update_check(env("[updates]\npreferred_repo = a/b\nfallback_repos = a/b, ,e/f,c/d,nosl\n"));
    ASSERT_TRUE(result.tag);
    EXPECT_EQ(result.context.repo, "a/b");
    // Comparing the whole list shows that a/b is asked once, that the order of the configuration
    // is kept and that "nosl" causes no request.
    EXPECT_EQ(requested_paths(server),
              (std::vector<std::string>{"/repos/a/b/releases/latest", "/repos/e/f/releases/latest",
                                        "/repos/c/d/releases/latest"}));
}

// Two checks at once (a silent one and the button's, say) each keep the
// context of what they found.
TEST_F(UpdateCheckTest, OverlappingChecksKeepTheirOwnContext) {
    latest("a/one", "v2026-alpha16");
    latest("b/two", "v2026-alpha17");
    auto first = env("[updates]\npreferred_repo = a/one\nfallback_repos =\n");
    // After env() both environments name the same client.conf, and the second call overwrites it.
    // Each gets a file of its own here, before any thread starts.
    first.client_conf = dir.write("one.conf", "[updates]\npreferred_repo = a/one\nfallback_repos =\n");
    auto second = env("");
    second.client_conf = dir.write("two.conf", "[updates]\npreferred_repo = b/two\nfallback_repos =\n");
    // The recording callback would push to one shared vector from several threads at once, so both
    // checks run without a console.
    first.console = second.console = {};
    // The vector has its full size before the threads start, so each thread writes only its own
    // element and nothing is moved in memory meanwhile.
    std::vector<UpdateCheckResult> results(8);
    std::vector<std::thread> checks;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop variable changes while the threads run.
        // Even indexes check a/one and odd ones b/two, so four checks of each kind overlap.
        checks.emplace_back([&, i] { results[i] = run_update_check(i % 2 ? second : first); });
    }
    for (auto& t : checks) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i].tag) << i;
        EXPECT_EQ(results[i].context.repo, i % 2 ? "b/two" : "a/one");
        EXPECT_EQ(results[i].context.tag, i % 2 ? "v2026-alpha17" : "v2026-alpha16");
    }
}

TEST_F(UpdateCheckTest, OutcomesWithoutAnOffer) {
    // Nothing newer anywhere; a repository without releases is skipped.
    latest("Kestrune/PellixMessenger", "v2026-alpha15");
    // The preferred name has no slash and the fallback list is empty, so no configured repository
    // is usable and the two built-in ones are asked instead.
    auto result = run_update_check(env("[updates]\npreferred_repo = noslash\nfallback_repos =\n"));
    EXPECT_FALSE(result.tag);
    // The 404 of one repository is only reported on the console. The check as a whole succeeded
    // and found nothing, which callers must be able to tell from a failed check.
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(asked(server, "/repos/Kestrune/PellixMessenger/releases/latest"));
    EXPECT_TRUE(asked(server, "/repos/Dalmorin/PellixMessenger/releases/latest"));
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0], "Update check failed for Dalmorin/PellixMessenger: HTTP Error 404");

    // A client.conf the reader refuses is the check's own failure.
    auto broken = run_update_check(env("no section header here\n"));
    EXPECT_FALSE(broken.tag);
    EXPECT_TRUE(broken.error);

    auto e = env("");
    // Without a readable local version there is nothing to compare with, so the result is an error
    // and not "nothing newer".
    e.local_tag = "2026";
    EXPECT_EQ(run_update_check(e).error.value_or(""), "Unrecognized local version tag: 2026");
}

// The refused feed offers a version newer than anything else here, so an offer in the result would
// mean that it had been read. The empty request list goes further: the plain server must not even
// be contacted.
TEST_F(UpdateCheckTest, PlainHttpFeedsAndRedirectsAreRefused) {
    test::HttpTestServer plain;  // http
    plain.write("feed.json", Json{{"tag", "v2030-alpha1"}}.dump());
    latest("o/r", "v2026-alpha15.3");
    auto result = run_update_check(env("[updates]\nfeed_url = " + plain.base_url() + "/feed.json\npreferred_repo = o/r\n"));
    EXPECT_FALSE(result.tag);
    EXPECT_TRUE(plain.requests().empty());

    std::string to_plain = plain.base_url() + "/feed.json";
    std::string encoded;
    for (char ch : to_plain) {
        if (ch == ':' || ch == '/') {
            // Room for the percent sign, two hex digits and the closing zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(ch));
            encoded += buf;
        } else {
            encoded += ch;
        }
    }
    // The first run may have left lines of its own, and console[0] below has to come from the
    // redirect.
    console.clear();
    result = run_update_check(
        env("[updates]\nfeed_url = " + server.base_url() + "/_location/" + encoded + "\npreferred_repo = o/r\n"));
    EXPECT_FALSE(result.tag);
    EXPECT_TRUE(plain.requests().empty());
    ASSERT_FALSE(console.empty());
    // Finding the prefix at position 0 means "starts with"; the reason after it is left open.
    EXPECT_EQ(console[0].rfind("Update feed check failed: ", 0), 0u) << console[0];
    // The repository was still asked.
    EXPECT_TRUE(asked(server, "/repos/o/r/releases/latest"));
}

// The choice goes by the rank of the names and not by their place in the list: the arm64 archive
// comes first, but the universal one is taken for macOS.
TEST(UpdateAssets, TheBestNameWinsWhateverTheOrder) {
    auto asset = [](const std::string& name) {
        return Json{{"name", name}, {"browser_download_url", "https://h/" + name}};
    };
    // The number 7 and the object with a numeric name stand for malformed entries. They have to be
    // skipped without losing the good entries after them.
    Json release = {{"assets",
                     Json::array({asset("pellix_messenger-macos-arm64.zip"), 7, Json{{"name", 3}},
                                  asset("pellix_messenger-macos-universal2.zip"), asset("pellix_messenger.zip"),
                                  asset("pellix_messenger.zip.sig"), asset("pellix_messenger_installer.exe")})}};
    auto mac = choose_release_asset(release, OsKind::MacOS, false);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->name, "pellix_messenger-macos-universal2.zip");
    // A signature belongs to an asset only if its name is that asset's name plus ".sig". The one
    // in this list is for pellix_messenger.zip, so the macOS archive is left without any.
    EXPECT_EQ(mac->signature_url, "");
    auto win = choose_release_asset(release, OsKind::Windows, false);
    ASSERT_TRUE(win);
    EXPECT_EQ(win->name, "pellix_messenger.zip");
    EXPECT_EQ(win->signature_url, "https://h/pellix_messenger.zip.sig");
    EXPECT_EQ(choose_release_asset(release, OsKind::Windows, true)->name, "pellix_messenger_installer.exe");

    // With none of the usual names present, macOS still accepts an archive that a looser match
    // recognises, while Windows gets nothing from the same list rather than a file for another
    // system.
    Json only_odd = {{"assets", Json::array({asset("readme.txt"), asset("App-Mac-1.zip")})}};
    EXPECT_EQ(choose_release_asset(only_odd, OsKind::MacOS, false)->name, "App-Mac-1.zip");
    EXPECT_FALSE(choose_release_asset(only_odd, OsKind::Windows, false));
    // An "assets" member that is no array, or a release that is no object, gives no choice instead
    // of an exception.
    EXPECT_FALSE(choose_release_asset(Json{{"assets", "x"}}, OsKind::MacOS, false));
    EXPECT_FALSE(choose_release_asset(Json::array(), OsKind::MacOS, false));

    UpdateContext feed;
    feed.source = "feed";
    feed.mac_zip_url = "https://h/mac.zip";
    feed.zip_url = "https://h/any.zip";
    feed.installer_url = "https://h/setup.exe";
    EXPECT_EQ(feed_download_url(feed, OsKind::MacOS, false), "https://h/mac.zip");
    EXPECT_EQ(feed_download_url(feed, OsKind::Windows, true), "https://h/setup.exe");
    EXPECT_EQ(feed_download_url(feed, OsKind::Windows, false), "https://h/any.zip");
    feed.zip_url.clear();
    EXPECT_EQ(feed_download_url(feed, OsKind::Windows, false), "");  // the repository's assets then
    // The macOS address is still set in the context, but addresses count only when the release
    // came from the feed.
    feed.source = "repo";
    EXPECT_EQ(feed_download_url(feed, OsKind::MacOS, false), "");
}

TEST(UpdateProgress, PercentAndKilobytes) {
    // A total of 0 means that the size is unknown, so there is no progress to show and no division
    // by zero.
    EXPECT_FALSE(download_progress(300000, 0));
    auto half = download_progress(300000, 600000);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->percent, 50);
    // Kilobytes are 1024 bytes, rounded down: 300000 / 1024 is 292.97 and 600000 / 1024 is 585.94,
    // giving 292 and 585.
    EXPECT_EQ(half->message, "Downloaded 292 KB of 585 KB");
    // More bytes than announced would be 116 percent here; the figure is capped at 100.
    EXPECT_EQ(download_progress(700, 600)->percent, 100);
    EXPECT_EQ(download_progress(0, 1)->message, "Downloaded 0 KB of 0 KB");
}

// The whole path from the release lookup to the verified file runs against the local server. Each
// test has its own key pair, whose public half goes into the environment, so only what `key`
// signed can pass.
class UpdateDownloadTest : public ::testing::Test {
protected:
    UpdateEnvironment env() {
        UpdateEnvironment e = default_update_environment();
        // Windows is chosen so that the plain pellix_messenger.zip offered by publish() is the
        // matching archive.
        e.os = OsKind::Windows;
        e.api_base = server.base_url();
        e.ca_file = test::ca_file();
        e.public_key = key.public_base64();
        return e;
    }
    DownloadRequest repo_request() {
        DownloadRequest r;
        r.context.source = "repo";
        r.context.repo = "o/r";
        r.tag = "v2026-alpha16";
        // The download gets a temporary folder of the test's own, so that anything left behind can
        // be seen by looking whether it is empty.
        r.temp_dir = temp.path();
        return r;
    }
    // A release whose archive is `body`, with `signature` as its ".sig"
    // asset when given.
    void publish(const std::string& body, const std::optional<std::string>& signature,
                 const std::string& prefix = "") {
        // The file is stored under its plain path. `prefix` goes only into the archive's address
        // and selects how the server sends it: "/_nolength" leaves out the length, "/_drip/100"
        // sends it slowly. The signature is fetched normally in either case.
        server.write("files/pellix_messenger.zip", body);
        // The outer braces list the elements and the next level is one asset. With one level fewer
        // the two name and value pairs would become two elements of the array.
        Json assets = Json::array(
            {{{"name", "pellix_messenger.zip"}, {"browser_download_url", server.base_url() + prefix + "/files/pellix_messenger.zip"}}});
        // Without a signature a ".sig" file from an earlier call may still lie on the server, but
        // the release no longer lists it, so it counts as unsigned.
        if (signature) {
            server.write("files/pellix_messenger.zip.sig", *signature);
            assets.push_back({{"name", "pellix_messenger.zip.sig"},
                              {"browser_download_url", server.base_url() + "/files/pellix_messenger.zip.sig"}});
        }
        server.write("repos/o/r/releases/tags/v2026-alpha16", Json{{"assets", assets}}.dump());
    }
    // Empty means that the private folder made for the download has gone too, not only the file in
    // it.
    bool temp_is_empty() const { return fs::is_empty(temp.path()); }

    test::HttpTestServer server{"server"};
    test::TempDir temp;
    TestKey key;
    std::vector<DownloadProgress> seen;
    std::function<void(const DownloadProgress&)> record = [this](const DownloadProgress& p) { seen.push_back(p); };
};

TEST_F(UpdateDownloadTest, ASignedArchiveIsKeptInAPrivateFolder) {
    std::string body(600000, 'z');
    // The signature covers the release tag and the file name besides the bytes; the refusals
    // tested below rest on that.
    publish(body, base64(key.sign_release("v2026-alpha16", "pellix_messenger.zip", body)));
    DownloadedUpdate got = download_and_verify_update(repo_request(), env(), record, {});
    ASSERT_TRUE(got.ok) << got.error;
    // The file is kept under a fixed name instead of the asset's, so a name chosen by the server
    // does not reach the scripts.
    EXPECT_EQ(got.file.filename(), "pellix_update.zip");
    EXPECT_EQ(got.file.parent_path(), got.dir);
    EXPECT_EQ(got.dir.parent_path(), temp.path());
    struct stat st {};
    ASSERT_EQ(::stat(got.dir.c_str(), &st), 0);
    // The mask leaves out the bits for the file type. With 0700 no other ordinary account can
    // enter the folder and exchange the file between its verification and its installation.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(got.file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), body);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().percent, 100);
    EXPECT_EQ(seen.back().message, "Downloaded 585 KB of 585 KB");
    EXPECT_TRUE(asked(server, "/repos/o/r/releases/tags/v2026-alpha16"));
}

// Without an announced length there is no total, so the progress callback must stay silent, yet
// the download has to complete and be verified as usual.
TEST_F(UpdateDownloadTest, WithoutContentLengthNoProgressIsShown) {
    std::string body(200000, 'q');
    publish(body, key.sign_release("v2026-alpha16", "pellix_messenger.zip", body) /* raw bytes serve too */, "/_nolength");
    DownloadedUpdate got = download_and_verify_update(repo_request(), env(), record, {});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(fs::file_size(got.file), body.size());
}

// Three kinds of refusal are told apart. A signature that is missing, empty or only white space
// counts as unsigned; text that is no signature is unreadable; a well-formed signature over other
// bytes, another tag, another name or with another key does not match.
TEST_F(UpdateDownloadTest, UnsignedTamperedAndWronglySignedFilesAreRemoved) {
    std::string body = "PK archive";
    // A second key pair, whose public half the environment does not know.
    TestKey other;
    // `signature` is the content of the ".sig" asset, and nullopt leaves the asset out altogether.
    // `reason` is the text expected after "Download failed:" and its line break.
    struct Case {
        const char* what;
        std::optional<std::string> signature;
        const char* reason;
    } cases[] = {
        {"unsigned", std::nullopt, "The update is not signed, so it was not installed."},
        {"empty signature file", std::string(), "The update is not signed, so it was not installed."},
        {"blank signature file", std::string(" \n"), "The update is not signed, so it was not installed."},
        {"tampered", base64(key.sign_release("v2026-alpha16", "pellix_messenger.zip", body + "!")),
         "The update's signature does not match; the file may have been altered, so it was not installed."},
        {"other key", base64(other.sign_release("v2026-alpha16", "pellix_messenger.zip", body)),
         "The update's signature does not match; the file may have been altered, so it was not installed."},
        // A genuinely signed file of another release, or signed as another
        // file, offered as this one.
        {"older release", base64(key.sign_release("v2026-alpha15", "pellix_messenger.zip", body)),
         "The update's signature does not match; the file may have been altered, so it was not installed."},
        {"another file", base64(key.sign_release("v2026-alpha16", "pellix_messenger_mac.zip", body)),
         "The update's signature does not match; the file may have been altered, so it was not installed."},
        {"the bytes alone", base64(key.sign(body)),
         "The update's signature does not match; the file may have been altered, so it was not installed."},
        {"garbage", std::string("not a signature"), "The update's signature is not readable, so it was not installed."},
    };
    for (const auto& c : cases) {
        publish(body, c.signature);
        DownloadedUpdate got = download_and_verify_update(repo_request(), env(), record, {});
        EXPECT_FALSE(got.ok) << c.what;
        EXPECT_EQ(got.failure, DownloadedUpdate::Failure::Download) << c.what;
        EXPECT_EQ(got.error, std::string("Download failed:\n") + c.reason) << c.what;
        EXPECT_TRUE(temp_is_empty()) << c.what;
        // Nothing unverified can be installed.
        InstallRequest install;
        // The refused download is handed to the installer as it is. The bundle path lies in the
        // watched folder, so a script or bundle written there in spite of the refusal would show
        // in the check that follows.
        install.os = OsKind::MacOS;
        install.download = got;
        install.macos_bundle = temp.path() / "Pellix.app";
        // The returned text is the reason for refusing; an empty optional would mean that the
        // installation had been started.
        EXPECT_TRUE(install_update(install)) << c.what;
        EXPECT_TRUE(temp_is_empty()) << c.what;
    }
    // A build without a key installs nothing either.
    publish(body, base64(key.sign_release("v2026-alpha16", "pellix_messenger.zip", body)));
    // The archive published here is signed correctly, so the missing key is the only possible
    // reason for the failure.
    auto no_key = env();
    no_key.public_key = "";
    DownloadedUpdate got = download_and_verify_update(repo_request(), no_key, record, {});
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, "Download failed:\nThis build has no valid key to verify updates with, so it was not installed.");
}

TEST_F(UpdateDownloadTest, FeedAddressesAndTheirSignatureMembers) {
    std::string body = "installer bytes";
    server.write("setup.exe", body);
    DownloadRequest r;
    r.context.source = "feed";
    r.context.installer_url = server.base_url() + "/setup.exe";
    // For a feed the signature comes from the context, looked up under the exact download address,
    // and the signed name is the last part of that address. No ".sig" file is requested.
    r.context.feed_signatures[r.context.installer_url] = base64(key.sign_release("v2026-alpha16", "setup.exe", body));
    r.tag = "v2026-alpha16";
    r.installer = true;
    r.temp_dir = temp.path();
    DownloadedUpdate got = download_and_verify_update(r, env(), record, {});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.file.filename(), "pellix_update.exe");
    for (const auto& p : requested_paths(server)) EXPECT_EQ(p.find("/repos/"), std::string::npos);
    // The successful download leaves its folder in place, so it is removed here; otherwise the
    // check for an empty folder at the end would say nothing about the refused downloads.
    fs::remove_all(got.dir);

    // A plain http address, or a redirect to one, is not downloaded.
    test::HttpTestServer plain;
    plain.write("setup.exe", body);
    r.context.installer_url = plain.base_url() + "/setup.exe";
    // The signature fits the new address, so the scheme alone has to cause the refusal.
    r.context.feed_signatures[r.context.installer_url] = base64(key.sign_release("v2026-alpha16", "setup.exe", body));
    got = download_and_verify_update(r, env(), record, {});
    EXPECT_FALSE(got.ok);
    std::string target = plain.base_url() + "/setup.exe";
    std::string encoded;
    // The same encoding as in the feed test: ":" becomes "%3A" and "/" becomes "%2F", so that the
    // whole target fits into one segment of the redirect path.
    for (char ch : target) encoded += (ch == ':' || ch == '/') ? (ch == ':' ? "%3A" : "%2F") : std::string(1, ch);
    r.context.installer_url = server.base_url() + "/_location/" + encoded;
    r.context.feed_signatures[r.context.installer_url] = base64(key.sign_release("v2026-alpha16", "setup.exe", body));
    got = download_and_verify_update(r, env(), record, {});
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.failure, DownloadedUpdate::Failure::Download);
    // Neither the direct address nor the redirect may lead to a request, so the refusal comes
    // before the plain server is asked and not after its answer.
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(UpdateDownloadTest, ReleaseInfoAndMissingAssetFailures) {
    // Nothing has been published yet, so the lookup of the tag answers 404. That is reported as a
    // failure of the release information and not of the download.
    DownloadedUpdate got = download_and_verify_update(repo_request(), env(), record, {});
    EXPECT_EQ(got.failure, DownloadedUpdate::Failure::ReleaseInfo);
    EXPECT_EQ(got.error, "Failed to fetch release info:\nHTTP Error 404");
    server.write("repos/o/r/releases/tags/v2026-alpha16", Json{{"assets", Json::array()}}.dump());
    got = download_and_verify_update(repo_request(), env(), record, {});
    EXPECT_EQ(got.error, "Could not find a matching update archive in release assets.");
    // Without a repository the built-in one is asked.
    auto r = repo_request();
    // The release does not exist in the built-in repository either, so the result is ignored and
    // only the requested path matters.
    r.context.repo.clear();
    download_and_verify_update(r, env(), record, {});
    EXPECT_TRUE(asked(server, "/repos/Kestrune/PellixMessenger/releases/tags/v2026-alpha16"));
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(UpdateDownloadTest, CancelStopsTheDownloadAndLeavesNoFile) {
    // Large enough to be sent in many pieces. By the figures given at the time limit, 128 pieces
    // are 16 KB each, and at 100 ms apiece they take 12.8 seconds.
    std::string body(2 * 1024 * 1024, 'c');
    publish(body, base64(key.sign_release("v2026-alpha16", "pellix_messenger.zip", body)), "/_drip/100");
    // Atomic, so that the flag holds even if the progress and the cancel callback are called from
    // different threads.
    std::atomic<bool> stop{false};
    auto on_progress = [&](const DownloadProgress& p) {
        seen.push_back(p);
        stop = true;  // the user presses Cancel at the first figure
    };
    // A steady clock, so that a change of the system time during the test cannot falsify the
    // limit.
    auto started = std::chrono::steady_clock::now();
    DownloadedUpdate got = download_and_verify_update(repo_request(), env(), on_progress, [&] { return stop.load(); });
    EXPECT_EQ(got.failure, DownloadedUpdate::Failure::Cancelled);
    EXPECT_FALSE(got.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));  // 128 pieces would take 13 s
    EXPECT_TRUE(temp_is_empty());
}

// The paths combine characters with a meaning of their own: "%" and parentheses for the command
// interpreter, the apostrophe and brackets for PowerShell, and spaces for both. The installer test
// uses the same ".zip" path, because the script builder takes the download's name as given.
const WindowsPaths kOddWindowsPaths = {
    R"(C:\Users\Ann O'Neil\AppData\Local\Temp\pellix_update_1 (x)\pellix_update.zip)",
    R"(C:\Program Files\Pellix 100% [beta]\pellix_messenger.exe)",
    R"(C:\Users\Ann O'Neil\AppData\Local\Temp\pellix_update_1 (x)\pellix_update_extract)",
    R"(C:\Program Files\Pellix 100% [beta])",
};

TEST(UpdateScripts, WindowsInstallerScript) {
    auto text = windows_installer_script(kOddWindowsPaths);
    ASSERT_TRUE(text);
    // "%" is doubled, since a batch file would otherwise read it as the start of a variable.
    // `start` takes its first quoted argument as a window title, hence the empty one. With /wait
    // the restart and the deletion come only after the installer has ended, and the script deletes
    // itself last because the interpreter reads it line by line.
    EXPECT_EQ(*text,
              "@echo off\r\n"
              "chcp 65001 >NUL\r\n"
              "setlocal DisableDelayedExpansion\r\n"
              "start /wait \"\" \"C:\\Users\\Ann O'Neil\\AppData\\Local\\Temp\\pellix_update_1 (x)\\pellix_update.zip\" "
              "/VERYSILENT /CLOSEAPPLICATIONS /NORESTART\r\n"
              "start \"\" \"C:\\Program Files\\Pellix 100%% [beta]\\pellix_messenger.exe\"\r\n"
              "del \"C:\\Users\\Ann O'Neil\\AppData\\Local\\Temp\\pellix_update_1 (x)\\pellix_update.zip\"\r\n"
              "del \"%~f0\"\r\n");
}

TEST(UpdateScripts, WindowsArchiveScript) {
    auto text = windows_archive_script(4242, kOddWindowsPaths);
    ASSERT_TRUE(text);
    const std::string zip = R"(C:\Users\Ann O'Neil\AppData\Local\Temp\pellix_update_1 (x)\pellix_update.zip)";
    const std::string ex = R"(C:\Users\Ann O'Neil\AppData\Local\Temp\pellix_update_1 (x)\pellix_update_extract)";
    // PowerShell reads these paths inside single quotes, where an apostrophe is written twice:
    // O'Neil becomes O''Neil. The commands of the interpreter itself keep the single apostrophe,
    // so each path is needed in both forms.
    const std::string ps_zip = R"(C:\Users\Ann O''Neil\AppData\Local\Temp\pellix_update_1 (x)\pellix_update.zip)";
    const std::string ps_ex = R"(C:\Users\Ann O''Neil\AppData\Local\Temp\pellix_update_1 (x)\pellix_update_extract)";
    const std::string dir = R"(C:\Program Files\Pellix 100%% [beta])";
    // The loop goes on while `find` still sees the process number, because Windows does not let
    // the files of a running program be overwritten. An old extraction folder is removed before
    // unpacking, so that no leftovers are copied along. -LiteralPath keeps brackets in the path
    // from acting as wildcards.
    EXPECT_EQ(*text, "@echo off\r\n"
                     "chcp 65001 >NUL\r\n"
                     "setlocal DisableDelayedExpansion\r\n"
                     ":waitloop\r\n"
                     "tasklist /fi \"PID eq 4242\" 2>NUL | find /i \"4242\" >NUL\r\n"
                     "if not errorlevel 1 (\r\n"
                     "    timeout /t 1 /nobreak >NUL\r\n"
                     "    goto waitloop\r\n"
                     ")\r\n"
                     "if exist \"" + ex + "\" rmdir /s /q \"" + ex + "\"\r\n"
                     "powershell -NoProfile -Command \"Expand-Archive -LiteralPath '" + ps_zip +
                     "' -DestinationPath '" + ps_ex + "' -Force\"\r\n"
                     "xcopy /s /e /y /q \"" + ex + "\\pellix_messenger\\*\" \"" + dir + "\\\"\r\n"
                     "rmdir /s /q \"" + ex + "\"\r\n"
                     "del \"" + zip + "\"\r\n"
                     "start \"\" \"" + dir + "\\pellix_messenger.exe\"\r\n"
                     "del \"%~f0\"\r\n");
    // PowerShell's typographic single quotes are doubled too.
    EXPECT_EQ(powershell_single_quoted_text("a\xE2\x80\x99" "b"), "a\xE2\x80\x99\xE2\x80\x99" "b");
    // What no quoting can carry is refused, not written.
    WindowsPaths quote = kOddWindowsPaths;
    // A double quote would end the quoted path early and leave the rest to be read as commands.
    // Both script builders have to refuse it.
    quote.download = R"(C:\a"b\pellix_update.zip)";
    EXPECT_FALSE(windows_archive_script(1, quote));
    EXPECT_FALSE(windows_installer_script(quote));
    // A line break would end the command in the middle of the path and make the rest a line of its
    // own.
    quote.download = "C:\\a\r\nb";
    EXPECT_FALSE(windows_installer_script(quote));
}

// The bundle's name contains a command substitution. Were the path placed in the script within
// double quotes, the shell would run `touch`; the tests that run the script look for the file this
// would leave.
const MacPaths kOddMacPaths = {
    "/tmp/pellix_update_ab12/pellix_update.zip",
    "/tmp/pellix_update_ab12/pellix_update_extract",
    "/Applications/Ann's \"Apps\" 100% [x]/$(touch pwned) Pellix.app",
    "/Applications/Ann's \"Apps\" 100% [x]",
    "/tmp/pellix_update_ab12",
};

TEST(UpdateScripts, MacScriptText) {
    auto text = macos_update_script(4242, kOddMacPaths);
    ASSERT_TRUE(text);
    // An apostrophe closes the quoted text, adds an escaped one and opens it again: Ann's becomes
    // 'Ann'\''s'. The new bundle is copied in full beside the old one before anything is moved, so
    // a failed copy leaves the installed program alone, and a failed second move puts the old
    // bundle back. The work folder, where the script itself lies, goes last.
    EXPECT_EQ(*text,
              "#!/bin/sh\n"
              "set -e\n"
              "PID='4242'\n"
              "ZIP='/tmp/pellix_update_ab12/pellix_update.zip'\n"
              "TEMP_EXTRACT='/tmp/pellix_update_ab12/pellix_update_extract'\n"
              "TARGET_APP='/Applications/Ann'\\''s \"Apps\" 100% [x]/$(touch pwned) Pellix.app'\n"
              "TARGET_PARENT='/Applications/Ann'\\''s \"Apps\" 100% [x]'\n"
              "WORK_DIR='/tmp/pellix_update_ab12'\n"
              "NEW_COPY=\"$TARGET_APP.pellix-new\"\n"
              "OLD_COPY=\"$TARGET_APP.pellix-old\"\n"
              "while kill -0 \"$PID\" 2>/dev/null; do sleep 1; done\n"
              "/bin/rm -rf \"$TEMP_EXTRACT\"\n"
              "/bin/mkdir -p \"$TEMP_EXTRACT\"\n"
              "/usr/bin/ditto -x -k \"$ZIP\" \"$TEMP_EXTRACT\"\n"
              "NEW_APP=$(/usr/bin/find \"$TEMP_EXTRACT\" -maxdepth 4 -type d -name '*.app' | /usr/bin/head -n 1)\n"
              "if [ -z \"$NEW_APP\" ]; then exit 1; fi\n"
              "/bin/rm -rf \"$NEW_COPY\" \"$OLD_COPY\"\n"
              "if ! /usr/bin/ditto \"$NEW_APP\" \"$NEW_COPY\"; then /bin/rm -rf \"$NEW_COPY\"; exit 1; fi\n"
              "/bin/mv \"$TARGET_APP\" \"$OLD_COPY\"\n"
              "if ! /bin/mv \"$NEW_COPY\" \"$TARGET_APP\"; then /bin/mv \"$OLD_COPY\" \"$TARGET_APP\"; exit 1; fi\n"
              "/bin/rm -rf \"$OLD_COPY\"\n"
              "/usr/bin/open -a \"$TARGET_APP\"\n"
              "/bin/rm -rf \"$WORK_DIR\"\n");
    MacPaths broken = kOddMacPaths;
    // A path with a line break gives no script at all, as with the Windows builders.
    broken.target_app = "/Applications/a\nb.app";
    EXPECT_FALSE(macos_update_script(1, broken));
}

// The macOS script run for real by /bin/sh, with stand-ins for ditto and
// open that work on this system.
class MacScriptRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The odd name is a real folder here, so the quoting is tested by the shell itself and not
        // only by comparing text.
        root = dir.path() / "Ann's \"Apps\" 100% [x]";
        fs::create_directories(root);
        app = root / "$(touch pwned) Pellix.app";
        fs::create_directories(app / "Contents");
        dir.write("Ann's \"Apps\" 100% [x]/$(touch pwned) Pellix.app/Contents/version", "old");
        work = dir.path() / "work dir";
        fs::create_directories(work);
        // The script calls this tool in two ways. With -x the third argument is the archive and
        // the fourth the target folder; otherwise it copies the first path to the second. If the
        // file "copy-fails" exists, a copy leaves an unfinished folder and fails, so that the
        // script has something to clean up.
        tools.ditto = dir.write("bin/ditto",
                                "#!/bin/sh\n"
                                "if [ \"$1\" = -x ]; then exec python3 -m zipfile -e \"$3\" \"$4\"; fi\n"
                                "[ -e \"" + (dir.path() / "copy-fails").string() + "\" ] && { mkdir -p \"$2\"; exit 1; }\n"
                                "cp -R \"$1\" \"$2\"\n").string();
        // The script calls it as `open -a <bundle>`, so the second argument is the path. Writing
        // it to a file shows both that the program was opened and which path arrived.
        tools.open = dir.write("bin/open", "#!/bin/sh\necho \"$2\" > \"" + (dir.path() / "opened").string() + "\"\n")
                         .string();
        // The script starts the tools by their paths, which needs the execute permission.
        fs::permissions(tools.ditto, fs::perms::owner_all);
        fs::permissions(tools.open, fs::perms::owner_all);
    }
    // An archive holding `member` with the text "new".
    void make_zip(const std::string& member) {
        fs::path source = dir.path() / "src";
        fs::create_directories(source / fs::path(member).parent_path());
        std::ofstream(source / member) << "new\n";
        // The archive is made from inside the source folder so that its entries are relative, and
        // only the first part of `member` is named: for "New Pellix.app/Contents/version" the
        // whole "New Pellix.app" is packed. The paths stand in single quotes, so neither they nor
        // `member` may contain an apostrophe.
        std::string cmd = "cd '" + source.string() + "' && python3 -m zipfile -c '" +
                          (work / "pellix_update.zip").string() + "' '" + fs::path(member).begin()->string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    int run() {
        MacPaths p;
        p.zip = (work / "pellix_update.zip").string();
        p.temp_extract = (work / "pellix_update_extract").string();
        p.target_app = app.string();
        p.target_parent = root.string();
        p.work_dir = work.string();
        // Yields the number of a process that has already ended, so the script's waiting loop
        // finishes at once. Without waitpid the child would remain as a zombie, `kill -0` would
        // keep succeeding and the script would wait for ever.
        pid_t gone = fork();
        if (gone == 0) _exit(0);
        waitpid(gone, nullptr, 0);
        auto text = macos_update_script(gone, p, tools);
        // ASSERT_TRUE is not possible in a function that returns a value.
        EXPECT_TRUE(text);
        fs::path script = work / "pellix_update.sh";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the shell reads it.
        std::ofstream(script) << *text;
        // The script runs in the test's own folder, so a command substitution run by mistake would
        // leave "pwned" where the test looks for it.
        std::string cmd = "cd '" + dir.path().string() + "' && /bin/sh '" + script.string() + "' >/dev/null 2>&1";
        // This is the status as `system` reports it and not the plain exit code, so callers should
        // only compare it with 0.
        return std::system(cmd.c_str());
    }
    // Gives the first line without its line break, or an empty text if the bundle or the file is
    // missing.
    std::string version() {
        std::ifstream in(app / "Contents" / "version");
        std::string v;
        std::getline(in, v);
        return v;
    }
    test::TempDir dir;
    fs::path root, app, work;
    MacTools tools;
};

TEST_F(MacScriptRun, ReplacesTheBundleAndOpensIt) {
    make_zip("New Pellix.app/Contents/version");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(version(), "new");
    // The script lies in this folder and removes it as its last step, so the folder's absence also
    // shows that the script ran to the end.
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(app.string() + ".pellix-old"));
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    std::ifstream opened(dir.path() / "opened");
    std::string line;
    std::getline(opened, line);
    // The path arrives with its quotes, apostrophe and "$(touch pwned)" unchanged.
    EXPECT_EQ(line, app.string());
}

TEST_F(MacScriptRun, AFailedCopyKeepsTheInstalledBundle) {
    make_zip("New Pellix.app/Contents/version");
    // The marker makes only the copying fail. Unpacking still works, so the script gets as far as
    // the copy beside the installed bundle.
    dir.write("copy-fails", "");
    EXPECT_NE(run(), 0);
    EXPECT_EQ(version(), "old");
    EXPECT_FALSE(fs::exists(app.string() + ".pellix-new"));
    EXPECT_FALSE(fs::exists(dir.path() / "opened"));
}

// The archive unpacks well, but the search for a folder ending in ".app" finds nothing, and the
// script ends before it moves or deletes anything of the installed program.
TEST_F(MacScriptRun, AnArchiveWithoutABundleTouchesNothing) {
    make_zip("docs/readme.txt");
    EXPECT_NE(run(), 0);
    EXPECT_EQ(version(), "old");
    EXPECT_FALSE(fs::exists(dir.path() / "opened"));
}

// Stands in for CreateProcessW: records what would be started.
class RecordingLauncher : public DetachedLauncher {
public:
    // An empty result means started and a text is the reason for refusing. The command is recorded
    // in both cases, so a test that expects no launch has to clear the list after a refused one.
    std::optional<std::string> launch(const DetachedCommand& command) override {
        started.push_back(command);
        return refusal;
    }
    std::vector<DetachedCommand> started;
    std::optional<std::string> refusal;
};

class WindowsInstallRun : public ::testing::Test {
protected:
    // A verified download in a folder whose name holds everything the
    // interpreter could misread, as a user's temporary folder may.
    WindowsInstallRun() {
        // Set by hand: these tests begin after the verification, which the download tests cover.
        download.ok = true;
        download.dir = temp.path() / "Ann O'Neil & Co 100% [x] (y) ^z";
        fs::create_directories(download.dir);
    }
    InstallRequest request(bool installer) {
        download.file = download.dir / (installer ? "pellix_update.exe" : "pellix_update.zip");
        std::ofstream(download.file) << "payload";
        InstallRequest r;
        r.os = OsKind::Windows;
        r.installer = installer;
        // The download is copied after its file name has been set, so the request agrees with
        // `installer`. Changes to the fixture's download after this call do not reach it.
        r.download = download;
        r.program_dir = "/opt/Pellix 100% [beta]";
        r.pid = 4242;
        r.launcher = &launcher;
        return r;
    }
    fs::path script() const { return download.dir / "pellix_update.cmd"; }
    DetachedCommand expected_command() const {
        DetachedCommand c;
        c.program = "cmd.exe";
        // The path is not part of the command line but is taken from a variable. /d skips the
        // AutoRun commands of the registry, and /s removes only the outermost pair of quotes,
        // which leaves the path itself in one pair.
        c.command_line = "cmd.exe /d /s /c \"\"%PELLIX_UPDATE_SCRIPT%\"\"";
        c.environment = {{"PELLIX_UPDATE_SCRIPT", script().string()}};
        c.no_window = true;
        return c;
    }
    test::TempDir temp;
    DownloadedUpdate download;
    RecordingLauncher launcher;
};

TEST_F(WindowsInstallRun, InstallerScriptIsWrittenAndStartedDetached) {
    EXPECT_EQ(install_update(request(true)), std::nullopt);
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0], expected_command());
    const std::string installer = download.dir.string();
    std::string doubled;  // "%" stands for itself doubled inside the script
    // The folder's "100% [x]" becomes "100%% [x]". The ampersand, parentheses and caret stay as
    // they are, since within double quotes the interpreter takes them literally.
    for (char ch : installer) doubled += ch == '%' ? std::string("%%") : std::string(1, ch);
    EXPECT_EQ(read_file(script()),
              "@echo off\r\n"
              "chcp 65001 >NUL\r\n"
              "setlocal DisableDelayedExpansion\r\n"
              "start /wait \"\" \"" + doubled + "/pellix_update.exe\" /VERYSILENT /CLOSEAPPLICATIONS /NORESTART\r\n"
              "start \"\" \"/opt/Pellix 100%% [beta]/pellix_messenger.exe\"\r\n"
              "del \"" + doubled + "/pellix_update.exe\"\r\n"
              "del \"%~f0\"\r\n");
}

TEST_F(WindowsInstallRun, ArchiveScriptWaitsForThisProcess) {
    EXPECT_EQ(install_update(request(false)), std::nullopt);
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0], expected_command());
    std::string text = read_file(script());
    // The full text of this script is compared elsewhere; here it matters that the request's
    // process number and the archive variant reach the file.
    EXPECT_NE(text.find("tasklist /fi \"PID eq 4242\" 2>NUL | find /i \"4242\" >NUL\r\n"), std::string::npos);
    EXPECT_NE(text.find("xcopy /s /e /y /q "), std::string::npos);
}

TEST_F(WindowsInstallRun, FailuresOfTheLaunchReachTheUser) {
    launcher.refusal = "could not start the update script (error 5)";
    // The launcher's text is passed on unchanged.
    EXPECT_EQ(install_update(request(true)), "could not start the update script (error 5)");
    // Without a launcher of its own this system's refuses: no Windows here.
    InstallRequest r = request(true);
    r.launcher = nullptr;
    EXPECT_EQ(install_update(r), "Windows update scripts start only on Windows.");
    // A folder no quoting can carry: nothing is started.
    launcher.started.clear();
    // Such a name is possible on this system's file system, so the refusal can be tested with a
    // folder that really exists.
    download.dir = temp.path() / "say \"hi\"";
    fs::create_directories(download.dir);
    EXPECT_EQ(install_update(request(true)), "The update cannot be installed from this folder.");
    EXPECT_TRUE(launcher.started.empty());
}

TEST(WindowsScriptCommand, ThePathTravelsOnlyInTheEnvironment) {
    // A drive path, a network share and a path starting with a slash all count as absolute. The
    // command line is the same for each of them, so nothing in the path can change what the
    // interpreter reads as the command, not even the "%PATH%" in the second one.
    for (const char* path : {R"(C:\Users\Ann O'Neil\AppData\Local\Temp\pellix_update_1 (x)\pellix_update.cmd)",
                             R"(C:\Temp\100% [beta] & %PATH% ^!\pellix_update.cmd)",
                             R"(\\server\share\pellix_update.cmd)", "/tmp/a b/pellix_update.cmd"}) {
        std::optional<DetachedCommand> c = windows_script_command(path);
        ASSERT_TRUE(c) << path;
        EXPECT_EQ(c->program, "cmd.exe");
        EXPECT_EQ(c->command_line, "cmd.exe /d /s /c \"\"%PELLIX_UPDATE_SCRIPT%\"\"") << path;
        ASSERT_EQ(c->environment.size(), 1u);
        EXPECT_EQ(c->environment[0].second, path);
        EXPECT_TRUE(c->no_window);
    }
    // A double quote or a line break could not stay within the quotes around the variable.
    // Relative and empty paths are refused as well, because they would depend on the current
    // folder of the started process.
    for (const char* path : {R"(C:\a"b\pellix_update.cmd)", "C:\\a\r\nb\\pellix_update.cmd", "pellix_update.cmd",
                             R"(Temp\pellix_update.cmd)", ""}) {
        EXPECT_FALSE(windows_script_command(path)) << path;
    }
}

}  // namespace
}  // namespace pellix
