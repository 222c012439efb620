// Prints how long the contact list model takes to rebuild its rows after a
// presence update and after one keystroke in the search box, with 1,000 and
// with 10,000 contacts. Goal: under 30 ms at 1,000 and under 150 ms at 10,000.
#include "ui/main/contact_list_model.h"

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

// Builds names from a random stem and the running index, which keeps them unique while mixing
// upper case, lower case and a non-ASCII first letter. Every 50th contact is an admin, 20 of
// 1,000. The generator is taken by reference, so the caller's later draws continue the same
// sequence.
Json make_contacts(size_t n, std::mt19937& rng) {
    static const char* stems[] = {"anna", "Bob", "carl", "Dora", "\xC3\x89mile", "frank", "Greta", "hugo",
                                  "ivan", "Jules", "karl", "Lena", "mia", "Nils", "otto", "Pia"};
    // Both bounds are included, so 0 to 15 covers the 16 stems; adding or removing a stem means
    // changing the 15.
    std::uniform_int_distribution<int> stem(0, 15), coin(0, 1);
    Json list = Json::array();
    for (size_t i = 0; i < n; ++i) {
        Json c = {{"user", std::string(stems[stem(rng)]) + "_" + std::to_string(i)},
                  {"online", coin(rng) == 1},
                  {"blocked", 0},
                  {"status_text", coin(rng) ? "online" : "busy writing the quarterly report"}};
        if (i % 50 == 0) c["is_admin"] = true;
        list.push_back(std::move(c));
    }
    return list;
}

// `n` must be at least 1: the code picks from 0 to n - 1 and reads contacts[0]. The fixed seed
// gives each sort mode the same contacts for a given `n`, so their times can be compared.
void run(size_t n, const std::string& mode) {
    std::mt19937 rng(1234);
    Json contacts = make_contacts(n, rng);
    ContactListModel model;
    model._set_sort_mode(mode);
    auto t0 = Clock::now();
    model.load_contacts(contacts);
    double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    model.select(static_cast<int>(n / 2));
    // Takes the change left by loading and selecting, so that it is not counted in the first
    // presence round.
    model.take_change();

    std::uniform_int_distribution<size_t> pick(0, n - 1);
    int changed = 0;
    Figures presence = measure(200, [&](int i) {
        const std::string user = contacts[pick(rng)]["user"].get<std::string>();
        // Two rounds in three set the user online, and odd rounds pass a status text: round 0 is
        // offline without text, round 1 online with "away", round 3 offline with "away".
        model.update_contact_status(user, i % 3 != 0, i % 2 ? std::optional<std::string>("away") : std::nullopt);
        ContactListChange change = model.take_change();
        // The condition adds 0 or 1, so this counts rounds with a visible change, not rows.
        changed += change.rows_changed || !change.changed_rows.empty();
    });
    // The same presence again: nothing visible changes.
    const std::string same = contacts[0]["user"].get<std::string>();
    // This first update sets the state outside the timing, so the 200 timed ones repeat it
    // exactly.
    model.update_contact_status(same, true, "steady");
    model.take_change();
    int unchanged_reports = 0;
    Figures repeat = measure(200, [&](int) {
        model.update_contact_status(same, true, "steady");
        unchanged_reports += model.take_change().any();
    });

    // Typing "bob_1" letter by letter, then deleting it again.
    const std::string query = "bob_1";
    std::vector<std::string> steps;
    for (size_t k = 1; k <= query.size(); ++k) steps.push_back(query.substr(0, k));
    // Counts down from 4 to 0 without the unsigned index wrapping. Together with the loop above
    // that makes 10 steps, "b" up to "bob_1" and back to "", and 20 passes give 200 rounds.
    for (size_t k = query.size(); k-- > 0;) steps.push_back(query.substr(0, k));
    Figures typing = measure(static_cast<int>(steps.size()) * 20,
                             [&](int i) { model.set_search_text(steps[static_cast<size_t>(i) % steps.size()]); });

    // The 200 in the text is a literal and has to match the number of presence rounds above.
    std::printf("%6zu contacts, sort %-9s  load %7.2f ms | presence update: mean %6.2f ms, max %6.2f ms "
                "(%d/200 changed rows) | same presence again: mean %6.2f ms (%d reported a change) | "
                "keystroke: mean %6.2f ms, max %6.2f ms\n",
                n, mode.c_str(), load_ms, presence.mean_ms, presence.max_ms, changed, repeat.mean_ms,
                unchanged_reports, typing.mean_ms, typing.max_ms);
}

}  // namespace

int main() {
    for (size_t n : {size_t{1000}, size_t{10000}}) {
        for (const char* mode : {"name_asc", "name_desc", "status"}) run(n, mode);
    }
    std::printf("goal: under 30 ms at 1,000 contacts, under 150 ms at 10,000\n");
    return 0;
}
