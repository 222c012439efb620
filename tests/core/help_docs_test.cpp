/*
 * Checks four things: the help pages written to disk, the choice of templates file, the decision
 * what to do with a clicked link, and the demo video texts. The fixture gives each test a
 * temporary tree with an installed program, a working folder and a configuration folder. Tests put
 * template files there, call ensure_help_docs and compare the written pages byte for byte with the
 * expected text. Lines reported through Paths and through the console function land in one vector,
 * so a test can also check what was said. The link and video tests need no files.
 */
#include "ui/help/help_docs.h"

#include "config/paths.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix {
namespace {

namespace fs = std::filesystem;

// The frame expected around a fragment. A text that is already a whole HTML document is expected
// without it, as the admin template below shows.
const std::string kWrapStart = "<!doctype html><html><head><meta charset='utf-8'><title>Help</title></head><body>";
const std::string kWrapEnd = "</body></html>";

// Binary mode keeps the bytes unchanged, so the comparisons are exact. A file that cannot be
// opened gives an empty string, so a missing page shows up as a mismatch.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parent folders must exist before the stream is opened. The temporary stream is destroyed at
// the end of its statement, which flushes and closes the file before the tested code reads it.
// Existing content is replaced.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A program installed at root/bin, started from root/cwd, with its
// configuration under root/xdg.
class HelpDocsTest : public ::testing::Test {
protected:
    // Every location is handed in, so the results do not depend on the home folder or environment
    // of whoever runs the tests.
    Paths paths() {
        PlatformEnv e;
        e.os = OsKind::Linux;
        const fs::path xdg = dir_.path() / "xdg";
        // All variables but XDG_CONFIG_HOME read as unset. The path is captured by value because
        // the function object can outlive this local variable.
        e.getenv = [xdg](const std::string& k) -> std::optional<std::string> {
            if (k == "XDG_CONFIG_HOME") return xdg.string();
            return std::nullopt;
        };
        e.home = dir_.path() / "home";
        e.executable = dir_.path() / "bin" / "pellix-messenger";
        const fs::path cwd = dir_.path() / "cwd";
        e.cwd = [cwd] { return cwd; };
        e.temp = dir_.path() / "tmp";
        // Collects into the same vector as console(), so an empty out_ means that neither source
        // reported anything. The lambda holds this, so the result must not be used after the
        // fixture is gone.
        return Paths(e, [this](const std::string& line) { out_.push_back(line); });
    }
    // Spelled out by hand instead of asking Paths, so a change in how the folder is derived makes
    // the tests fail.
    fs::path config() const { return dir_.path() / "xdg" / "PellixMessenger"; }
    std::function<void(const std::string&)> console() {
        return [this](const std::string& line) { out_.push_back(line); };
    }

    // GoogleTest builds a new fixture object for each test, so neither files nor collected lines
    // carry over.
    test::TempDir dir_;
    std::vector<std::string> out_;
};

TEST_F(HelpDocsTest, EveryContextGetsItsBuiltInPageAndUnknownOnesTheGeneralPage) {
    auto pages = ensure_help_docs(paths(), console());
    ASSERT_EQ(pages.size(), 9u);
    for (const HelpContext& context : HELP_CONTEXTS) {
        // A name without an entry falls back to the general page, so the path check on the next
        // line is what proves that this context has a page of its own.
        const fs::path page = help_page_for(pages, context.name);
        EXPECT_EQ(page, config() / "help_docs" / (std::string(context.name) + ".html"));
        EXPECT_EQ(read(page), kWrapStart + std::string(context.builtin_text) + kWrapEnd) << context.name;
    }
    EXPECT_EQ(help_page_for(pages, "group_policy"), config() / "help_docs" / "general.html");
    EXPECT_EQ(help_page_for(pages, ""), config() / "help_docs" / "general.html");
    // Having no templates file at all is a normal state and must not produce a message.
    EXPECT_TRUE(out_.empty());
}

TEST_F(HelpDocsTest, TemplatesReplaceOnlyTheirContextsAndAreReadAgainEachTime) {
    const fs::path templates = config() / "help_docs.json";
    // Each entry tries one rule. The chat text is trimmed and wrapped, the blank main text and the
    // number for login count as no template, and nobody is not a context. The admin text is a
    // complete document, recognised in upper case too, so it is trimmed but not wrapped.
    write(templates, R"({"chat": "  <p>Custom</p>  ", "main": "   ", "login": 42, "nobody": "<p>x</p>",
                        "admin": "<HTML><body>Whole</body></HTML>\n"})");
    auto pages = ensure_help_docs(paths(), console());
    EXPECT_EQ(read(pages["chat"]), kWrapStart + "<p>Custom</p>" + kWrapEnd);
    EXPECT_EQ(read(pages["admin"]), "<HTML><body>Whole</body></HTML>");
    // Covers main and login, whose entries are unusable, as well as the contexts the file does not
    // mention.
    for (const HelpContext& context : HELP_CONTEXTS) {
        if (context.name == "chat" || context.name == "admin") continue;
        EXPECT_EQ(read(pages[std::string(context.name)]), kWrapStart + std::string(context.builtin_text) + kWrapEnd)
            << context.name;
    }
    EXPECT_FALSE(fs::exists(config() / "help_docs" / "nobody.html"));

    // A changed file counts at the next page generation.
    write(templates, R"({"chat": "<p>Changed</p>"})");
    pages = ensure_help_docs(paths(), console());
    EXPECT_EQ(read(pages["chat"]), kWrapStart + "<p>Changed</p>" + kWrapEnd);
    // The admin entry is gone from the file, so its page must return to the built-in text instead
    // of keeping the earlier one. The text is taken by position: entry 5 has to be admin, so
    // reordering HELP_CONTEXTS affects this line.
    EXPECT_EQ(read(pages["admin"]), kWrapStart + std::string(HELP_CONTEXTS[5].builtin_text) + kWrapEnd);
}

TEST_F(HelpDocsTest, TheFirstUsableTemplatesFileWinsAndBrokenOnesAreReported) {
    // Listed in the order in which they are tried: program folder, working folder, configuration
    // folder.
    const fs::path program = dir_.path() / "bin" / "assets" / "help" / "help_docs.json";
    const fs::path working = dir_.path() / "cwd" / "assets" / "help" / "help_docs.json";
    const fs::path user = config() / "help_docs.json";
    write(program, "{not json");
    write(working, R"(["an array is not a templates file"])");
    write(user, R"({"chat": "<p>From the configuration folder</p>"})");

    auto pages = ensure_help_docs(paths(), console());
    EXPECT_EQ(read(pages["chat"]), kWrapStart + "<p>From the configuration folder</p>" + kWrapEnd);
    ASSERT_EQ(out_.size(), 1u);  // the array is skipped without a word
    // rfind with position 0 is a test for a prefix. The reason after the colon is left open, as
    // its wording is not fixed here.
    EXPECT_EQ(out_[0].rfind("Could not load help templates from " + program.string() + ": ", 0), 0u) << out_[0];

    // An earlier usable file beats a later one, even with no texts of its own.
    write(working, R"({"settings": "<p>From the working folder</p>"})");
    out_.clear();
    pages = ensure_help_docs(paths(), console());
    EXPECT_EQ(read(pages["settings"]), kWrapStart + "<p>From the working folder</p>" + kWrapEnd);
    // Files are not merged. The configuration folder still holds a chat text, but the working
    // folder's file was chosen, so chat gets its built-in text.
    EXPECT_EQ(read(pages["chat"]), kWrapStart + std::string(HELP_CONTEXTS[3].builtin_text) + kWrapEnd);

    // A file that cannot be read is reported like a broken one (root reads everything).
    if (::geteuid() != 0) {
        // The content is valid this time, so only the missing permission can make the file fail.
        write(program, R"({"chat": "<p>unreadable</p>"})");
        ::chmod(program.c_str(), 0);
        out_.clear();
        pages = ensure_help_docs(paths(), console());
        EXPECT_EQ(read(pages["settings"]), kWrapStart + "<p>From the working folder</p>" + kWrapEnd);
        EXPECT_EQ(out_.size(), 1u);
    }
}

TEST_F(HelpDocsTest, PagesThatCannotBeWrittenAreAnErrorNotASilentSuccess) {
    // The help folder's place is taken by a file.
    write(config() / "help_docs", "not a folder");
    // EXPECT_THROW also accepts derived types, and std::filesystem::filesystem_error is one of
    // them.
    EXPECT_THROW(write_help_pages(config() / "help_docs", {}), std::runtime_error);
    // A page's place is taken by a folder.
    fs::create_directories(dir_.path() / "pages" / "chat.html");
    EXPECT_THROW(write_help_pages(dir_.path() / "pages", {}), std::runtime_error);
}

TEST(HelpNavigationTest, OnlyTheGeneratedPagesAreShownAndWebLinksGoToTheBrowser) {
    // Made up by hand, with a blank in the folder name so that paths and percent-encoded URLs
    // differ. The files need not exist.
    const std::map<std::string, fs::path> pages = {{"chat", "/home/a b/.config/PellixMessenger/help_docs/chat.html"},
                                                   {"main", "/home/a b/.config/PellixMessenger/help_docs/main.html"}};
    EXPECT_EQ(help_page_url(pages.at("chat")), "file:///home/a%20b/.config/PellixMessenger/help_docs/chat.html");
    // The characters with a meaning in URLs are encoded: # as %23, % as %25 and ? as %3F. The é
    // becomes its two UTF-8 bytes, while the slashes stay.
    EXPECT_EQ(help_page_url("/tmp/#x%y?/é.html"), "file:///tmp/%23x%25y%3F/%C3%A9.html");
    struct Case {
        const char* url;
        HelpNavigation expected;
    };
    // A page is shown if its path, decoded and with dot segments resolved, is in the map; a
    // fragment, the case of the scheme and the host localhost make no difference. Web and mail
    // links go to the browser. Everything else is refused, including a known path on another host,
    // an encoded NUL after a known path and a relative name.
    const Case cases[] = {
        {"file:///home/a%20b/.config/PellixMessenger/help_docs/chat.html", HelpNavigation::Show},
        {"file:///home/a%20b/.config/PellixMessenger/help_docs/main.html#keys", HelpNavigation::Show},
        {"FILE://localhost/home/a%20b/.config/PellixMessenger/help_docs/chat.html", HelpNavigation::Show},
        {"file:///home/a%20b/.config/PellixMessenger/help_docs/../help_docs/chat.html", HelpNavigation::Show},
        {"https://example.org/guide", HelpNavigation::Browser},
        {"HTTP://example.org/", HelpNavigation::Browser},
        {"mailto:help@example.org", HelpNavigation::Browser},
        {"file:///etc/passwd", HelpNavigation::Refuse},
        {"file:///home/a%20b/.config/PellixMessenger/help_docs/other.html", HelpNavigation::Refuse},
        {"file://evil.example/home/a%20b/.config/PellixMessenger/help_docs/chat.html", HelpNavigation::Refuse},
        {"file:///home/a%20b/.config/PellixMessenger/help_docs/chat.html%00", HelpNavigation::Refuse},
        {"javascript:alert(1)", HelpNavigation::Refuse},
        {"data:text/html,<script>alert(1)</script>", HelpNavigation::Refuse},
        {"about:blank", HelpNavigation::Refuse},
        {"ftp://example.org/", HelpNavigation::Refuse},
        {"chat.html", HelpNavigation::Refuse},
    };
    for (const Case& c : cases) EXPECT_EQ(decide_help_navigation(c.url, pages), c.expected) << c.url;
}

TEST(DemoVideosTest, TheThreeVideosAndTheirTexts) {
    ASSERT_EQ(DEMO_VIDEOS.size(), 3u);
    EXPECT_EQ(find_demo_video("nope"), nullptr);
    const DemoVideo* onboarding = find_demo_video("onboarding");
    // ASSERT, not EXPECT, because the pointer is dereferenced below and an unknown id gives null.
    ASSERT_NE(onboarding, nullptr);
    EXPECT_EQ(onboarding->file, "promo-onboarding.mp4");
    EXPECT_EQ(demo_video_speech(*onboarding),
              "Onboarding Demo. Shows the first-run experience: launching the app, signing in, and landing on the "
              "contact list.");
    EXPECT_EQ(demo_video_missing_text(*onboarding, "/v/promo-onboarding.mp4"),
              "Onboarding Demo is not available yet.\n\nExpected file:\n/v/promo-onboarding.mp4\n\nDescription:\n"
              "Shows the first-run experience: launching the app, signing in, and landing on the contact list.");
    const DemoVideo* admin = find_demo_video("admin_tools");
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(demo_video_offer_text(*admin),
              "Admin Tools Demo\n\nDescription:\nShows opening Server Manager, reviewing multiple servers, and "
              "updating primary server settings.\n\nOpen this video now?");
    EXPECT_EQ(find_demo_video("chat_files")->file, "promo-chat-files.mp4");
}

}  // namespace
}  // namespace pellix
