// A full user list of kUserSlots users: parsed, stored and the list model
// redrawn, against copying the same bytes once (the baseline). Prints the
// ratio of the two (CPU time, which a busy machine disturbs less than wall
// time) at the end of the run.
#include "core/main_state.h"
#include "hub/sort_order.h"
#include "hub/user_table.h"
#include "protocol/user_list.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>

namespace {

// Builds one record for each of the kUserSlots users, with fields derived from the index so that
// rows differ. For i = 5: first field 6, second 2000 + 1000*1 + 1 + 5 = 3006, third 5, name
// "user_5_name".
QByteArray fullList()
{
    QList<qz::hub::UserRecord> users;
    for (int i = 0; i < qz::kUserSlots; ++i)
        users.append({quint16(i + 1), quint16(2000 + 1000 * (i % 4) + 1 + i % 57), quint8(i % 100),
                      quint32(i * 7919 % 5000000), quint8(i % 2),
                      QStringLiteral("user_%1_name").arg(i)});
    return qz::hub::buildUserList(users);
}

const QByteArray &payload()
{
    // A function-local static is built once, on the first call. main makes that call before any
    // benchmark runs, so list building never falls inside a timed loop.
    static const QByteArray bytes = fullList();
    return bytes;
}

void CopyBytes(benchmark::State &state)
{
    const QByteArray &src = payload();
    // The destination is allocated before the loop, so only the memcpy is timed.
    QByteArray dst(src.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.constData(), size_t(src.size()));
        // These two calls keep the compiler from dropping the copy as having no visible effect.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Both benchmarks report throughput over the same payload size, so their MB/s figures compare
    // directly.
    state.SetBytesProcessed(state.iterations() * src.size());
}
BENCHMARK(CopyBytes);

void ParseAndRefresh(benchmark::State &state)
{
    qz::Settings settings{qz::SettingsDefaults{}};
    qz::MainState mainState;
    qz::SortOrderFlag sortOrder;
    qz::UserTable table{mainState, settings, sortOrder, nullptr};
    table.setLoggedIn(true);
    const QByteArray &src = payload();
    for (auto _ : state) {
        // The same payload is fed on every iteration, so each pass parses and stores the full list
        // again. Reading rowCount keeps the model update from being optimised away.
        table.procuserlist(src);
        benchmark::DoNotOptimize(table.model().rowCount());
    }
    state.SetBytesProcessed(state.iterations() * src.size());
    // Reports how many users the table holds after the last pass.
    state.counters["users"] = table.userCount();
}
BENCHMARK(ParseAndRefresh);

// The same, with the share column sorted: every redraw sorts 2001 rows again.
void ParseAndRefreshSorted(benchmark::State &state)
{
    qz::Settings settings{qz::SettingsDefaults{}};
    qz::MainState mainState;
    qz::SortOrderFlag sortOrder;
    qz::UserTable table{mainState, settings, sortOrder, nullptr};
    table.setLoggedIn(true);
    // Clicking the share column once before the loop makes every later redraw sort the rows.
    table.model().columnClicked(qz::UserListModel::ShareColumn);
    const QByteArray &src = payload();
    for (auto _ : state) {
        table.procuserlist(src);
        benchmark::DoNotOptimize(table.model().rowCount());
    }
}
BENCHMARK(ParseAndRefreshSorted);

// Prints the usual console output and records the CPU time of each run by name. At Finalize it
// prints each parse benchmark's time divided by the copy baseline's.
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            m_ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // operator[] yields 0 when CopyBytes did not run, for instance when a filter excludes it.
        // The check below then prints no ratios instead of dividing by zero.
        const double base = m_ns["CopyBytes"];
        if (base <= 0)
            return;
        for (const char *name : {"ParseAndRefresh", "ParseAndRefreshSorted"})
            if (m_ns.count(name))
                std::cout << name << " / CopyBytes = " << m_ns[name] / base << "\n";
    }

private:
    std::map<std::string, double> m_ns;
};

} // namespace

int main(int argc, char **argv)
{
    // Initialize removes the benchmark library's own flags from argc and argv before anything else
    // reads them.
    benchmark::Initialize(&argc, argv);
    std::cout << "full list: " << payload().size() << " bytes, " << qz::kUserSlots << " users\n";
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
