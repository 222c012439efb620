// Prints how long the directory model takes to rebuild its four tabs with
// 10,000 users: one keystroke in the search box, a change of the contact
// filter and a change of the sort order, and a merge of another server's
// 10,000 users. Goal: under 50 ms for a filter or re-sort at 10,000 users.
#include "ui/directory/directory_model.h"

#include "bench_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace pellix;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Figures;
using bench::measure;

// Draws about one user in five as a contact and gives about one in ten the weekend text whether or
// not they are online, so status text and online flag can disagree. The index keeps names unique
// within one call, but not between two calls.
std::vector<DirectoryUser> make_users(std::size_t n, const std::string& server, std::mt19937& rng) {
    static const char* stems[] = {"anna", "Bob", "carl", "Dora", "\xC3\x89mile", "frank", "Greta", "hugo",
                                  "ivan", "Jules", "karl", "Lena", "mia", "Nils", "otto", "Pia"};
    std::uniform_int_distribution<int> stem(0, 15), coin(0, 1), die(0, 9);
    std::vector<DirectoryUser> users;
    users.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        DirectoryUser u;
        u.user = std::string(stems[stem(rng)]) + "_" + std::to_string(i);
        u.online = coin(rng) == 1;
        u.status_text = die(rng) == 0 ? "Offline for the weekend" : (u.online ? "online" : "away");
        u.is_admin = i % 50 == 0;
        u.is_contact = die(rng) < 2;
        u.server = server;
        users.push_back(std::move(u));
    }
    return users;
}

// The column is 34 characters wide, exactly the length of the longest label, the one for the row
// texts; a longer one would push its figures out of line.
void print(const char* what, const Figures& f) {
    std::printf("  %-34s mean %6.2f ms, max %6.2f ms\n", what, f.mean_ms, f.max_ms);
}

}  // namespace

int main() {
    const std::size_t n = 10000;
    std::mt19937 rng(1234);
    // The model gets a pointer to this map, so it is declared first and thus outlives the model.
    DirectoryModel::ContactStates states;
    auto users = make_users(n, "Home", rng);
    for (const auto& u : users) {
        if (u.is_contact) states[u.user] = 0;
    }
    auto t0 = Clock::now();
    DirectoryModel model("anna_1", "Home", users, &states);
    double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("%zu users, four tabs: opening %.2f ms\n", n, open_ms);

    const std::string query = "bob_1";
    std::vector<std::string> steps;
    for (std::size_t k = 1; k <= query.size(); ++k) steps.push_back(query.substr(0, k));
    for (std::size_t k = query.size(); k-- > 0;) steps.push_back(query.substr(0, k));
    // The 10 steps run 10 times. The last round, 99, uses step 9, the empty text, so the
    // measurements that follow start with no search active.
    print("search keystroke:", measure(static_cast<int>(steps.size()) * 10, [&](int i) {
              model.set_search_text(steps[static_cast<std::size_t>(i) % steps.size()]);
          }));
    // The order matters: neighbouring rounds set different filters, so from the second on each is
    // a real change, and round 29 ends on All, leaving the list unfiltered for the steps below.
    const DirectoryFilter filters[] = {DirectoryFilter::InContacts, DirectoryFilter::NotInContacts,
                                       DirectoryFilter::All};
    print("contact filter change:", measure(30, [&](int i) { model.set_filter(filters[i % 3]); }));
    const DirectorySort sorts[] = {DirectorySort::NameDesc, DirectorySort::OnlineFirst, DirectorySort::NameAsc};
    print("re-sort:", measure(30, [&](int i) { model.set_sort(sorts[i % 3]); }));
    std::size_t shown = 0;
    // Each round starts 97 rows further on: rows 0 to 29, then 97 to 126, up to 9603 to 9632. The
    // total size is printed at the end, so the texts are really used.
    print("row texts of one screen (30 rows):", measure(100, [&](int i) {
              for (std::size_t r = 0; r < 30; ++r)
                  shown += model.row_text(DirectoryTab::Everyone, (static_cast<std::size_t>(i) * 97 + r) % n).size();
          }));
    // The generator carries on from the first list, so index 5 may be "anna_5" here and "karl_5"
    // there; by chance about one name in sixteen occurs on both servers.
    auto far = make_users(n, "Far", rng);
    // One round, because the merge alters the model and a second would not start from the same
    // state; mean and maximum are therefore the same figure.
    print("merge of another 10,000 users:", measure(1, [&](int) { model.merge_external_users(far); }));
    print("re-sort at 20,000 users:", measure(30, [&](int i) { model.set_sort(sorts[i % 3]); }));
    std::printf("goal: under 50 ms for a filter or re-sort at 10,000 users (%zu bytes of row text)\n", shown);
    return 0;
}
