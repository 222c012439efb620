#include "ui/chat/links.h"

#include "support/http_test_server.h"
#include "support/plain_domain_search.h"
#include "support/recorded_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace pellix {
namespace {

using Urls = std::vector<std::string>;

TEST(ExtractUrls, Table) {
    struct Case {
        const char* text;
        Urls want;
    } cases[] = {
        {"", {}},
        {"no links here", {}},
        {"see http://example.com.", {"http://example.com"}},
        {"look: https://example.com/a?b=1!?", {"https://example.com/a?b=1"}},
        {"http://example.net and later example.org", {"http://example.net", "https://example.org"}},
        {"http://a.com/x and HTTP://A.COM/x again http://a.com/x", {"http://a.com/x"}},
        {"example.org first, then https://b.net", {"https://b.net", "https://example.org"}},
        {"example.org and EXAMPLE.org", {"https://example.org"}},
        {"mail me at user@example.com", {"https://example.com"}},
        {"attached report.pdf", {"https://report.pdf"}},
        {"version 1.2.3, e.g. this", {}},
        {"at example.org:2005/x now", {"https://example.org:2005/x"}},
        {"(https://x.org/a) <http://y.org>", {"https://x.org/a", "http://y.org"}},
        {"ipfs://bafy/x web3://wallet ipns://name ftp://no.where", {"ipfs://bafy/x", "web3://wallet", "ipns://name", "https://no.where"}},
        {"HTTPS://Example.COM/X", {"HTTPS://Example.COM/X"}},
        // Unicode white space ends a link; Unicode letters are word
        // characters, so no word boundary stands between them and a domain.
        {"http://example.com/a\xe3\x80\x80more", {"http://example.com/a"}},
        {"\xe6\x97\xa5\xe6\x9c\xac" "example.com", {}},
        {"\xc3\xa9t\xc3\xa9 example.com", {"https://example.com"}},
        // A domain within a link's path is part of that link only.
        {"https://a.org/redirect/b.org", {"https://a.org/redirect/b.org"}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_urls(c.text), c.want) << c.text;
}

// The domain search against a plain search of the same pattern on many
// short texts made of the pieces that matter: labels, points, hyphens,
// word characters, white space, a port, a path, a Unicode letter, and the
// Kelvin sign and the long s (a "k" and an "s" to a case-insensitive match).
TEST(ExtractUrls, DomainSearchFindsWhatAPlainSearchFinds) {
    const std::vector<std::string> pieces = {"a", "b", "x1", "9", "com", "-", ".", ".", "..", "/", ":80", "_", " ",
                                             "\xc3\xa9", "\xe2\x84\xaa", "\xc5\xbf", std::string(30, 'q'), "ab-cd"};
    std::mt19937 random(20261217);
    int with_domains = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = static_cast<int>(random() % 40); n > 0; --n) text += pieces[random() % pieces.size()];
        auto want = test_support::plain_domain_search(text);
        with_domains += !want.empty();
        ASSERT_EQ(find_bare_domains(text), want) << text;
    }
    EXPECT_GT(with_domains, 2000) << "the texts hardly ever held a domain";
}

// Texts a server may send as a message or a status: long runs of labels
// that are no domain, or one only at their end. A plain search tries every
// label as a start and runs to the end from each (two minutes for the
// second row).
TEST(ExtractUrls, LongRunsOfLabels) {
    auto repeat = [](const std::string& piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::string longest_label = "a" + repeat("-a", 31);  // 63 characters
    struct Case {
        std::string text;
        Urls want;
    } cases[] = {
        {repeat("a.", 20000) + "com", {"https://" + repeat("a.", 20000) + "com"}},
        {repeat("a.", 32768), {}},
        {repeat("1.", 32768), {}},
        {repeat("\xe2\x84\xaa.", 16384), {}},  // the Kelvin sign is a letter of a label
        {repeat("a-", 32768) + "a.com", {"https://" + longest_label + ".com"}},
        {repeat("see http://x.org/b.net and y.org ", 2000), {"http://x.org/b.net", "https://y.org"}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_urls(c.text), c.want) << c.text.substr(0, 40);
}

TEST(NormalizeUrlTarget, Table) {
    test::TempDir dir;
    auto file = dir.write("report.pdf", "x").string();
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"  example.org  ", "https://example.org"},
        {"example.org:2005/x", "https://example.org:2005/x"},
        {"https://x.y/z", "https://x.y/z"},
        {"git+ssh://host/repo", "git+ssh://host/repo"},
        {"mailto:x@y.org", "mailto:x@y.org"},
        {"not a link", "not a link"},
        {"report.pdf and more", "report.pdf and more"},
        {file, file},
    };
    for (const auto& c : cases) EXPECT_EQ(_normalize_url_target(c.in), c.want) << c.in;
}

TEST(OpenPathOrUrl, OpenerCommandPerSystem) {
    EXPECT_EQ(opener_command(OsKind::Linux, "-x y"), (Urls{"xdg-open", "-x y"}));
    EXPECT_EQ(opener_command(OsKind::MacOS, "a b"), (Urls{"open", "a b"}));
    EXPECT_TRUE(opener_command(OsKind::Windows, "a").empty());
}

TEST(OpenPathOrUrl, TargetIsTheOnlyArgumentAndNeverShellCode) {
    test::TempDir marker_dir;
    auto marker = marker_dir.path() / "pwned";
    test::RecordedProgram opener("xdg-open");
    std::string link = "https://example.org/?q=a;touch${IFS}" + marker.string() + "&b=$(touch " + marker.string() + ")";
    ASSERT_TRUE(open_path_or_url("  " + link + "  "));
    ASSERT_TRUE(open_path_or_url("example.org/x y"));
    auto calls = opener.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<Urls> args = {calls[0].args, calls[1].args};
    std::sort(args.begin(), args.end());
    EXPECT_EQ(args[0], Urls{"example.org/x y"});  // not a bare domain as a whole
    EXPECT_EQ(args[1], Urls{link});
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenPathOrUrl, BareDomainAndLocalPaths) {
    test::TempDir dir;
    auto folder = dir.path() / "-folder";
    std::filesystem::create_directories(folder);
    test::RecordedProgram opener("xdg-open");
    ASSERT_TRUE(open_path_or_url("example.org"));
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    bool opened_folder = open_path_or_url("-folder");
    // Nothing local by that name and looks like an option: refused.
    bool opened_option = open_path_or_url("--help");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(opened_folder);
    EXPECT_FALSE(opened_option);
    auto calls = opener.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<Urls> args = {calls[0].args, calls[1].args};
    std::sort(args.begin(), args.end());
    EXPECT_EQ(args[0], Urls{folder.string()});
    EXPECT_EQ(args[1], Urls{"https://example.org"});
}

// A received file is opened by exactly the path it was checked under: no
// space of any script is trimmed on the way, and a relative path is made
// absolute so that it cannot read as an option.
TEST(OpenLocalPath, HandsOverExactlyThePath) {
    test::TempDir dir;
    const std::string twin = "evil.jar\xC2\xA0";
    std::ofstream(dir.path() / "evil.jar") << "program";
    std::ofstream(dir.path() / twin) << "text";
    std::ofstream(dir.path() / "-x.txt") << "text";
    test::RecordedProgram opener("xdg-open");
    ASSERT_TRUE(open_local_path(dir.path() / twin));
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    bool relative = open_local_path("-x.txt");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(relative);
    auto calls = opener.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<Urls> args = {calls[0].args, calls[1].args};
    std::sort(args.begin(), args.end());
    EXPECT_EQ(args[0], Urls{(dir.path() / "-x.txt").string()});
    EXPECT_EQ(args[1], Urls{(dir.path() / twin).string()});
}

TEST(OpenPathOrUrl, NoHandlerFailsWithConsoleLine) {
    test::RecordedProgram missing("xdg-open", /*install=*/false, /*only_this=*/true);
    testing::internal::CaptureStderr();
    bool ok = open_path_or_url("https://example.org");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err.rfind("Could not open target 'https://example.org': ", 0), 0u) << err;
}

}  // namespace
}  // namespace pellix
