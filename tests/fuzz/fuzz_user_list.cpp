// Feeds random bytes to procuserlist as a full user list, then uses the same
// bytes as a run of joins, leaves and status changes. The table must never
// hold more users than it has slots, the list must show exactly the table's
// users, and every look-up must answer with the user it was asked for.
#include "core/main_state.h"
#include "hub/sort_order.h"
#include "hub/user_table.h"
#include "settings/settings.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct World
{
    qz::Settings settings{qz::SettingsDefaults{}};
    qz::MainState state;
    qz::SortOrderFlag sortOrder;
    qz::UserTable table{state, settings, sortOrder, nullptr};
};

void checkTable(const qz::UserTable &table, qz::UserTable &mutableTable)
{
    const int users = table.userCount();
    check(users >= 0 && users <= qz::kUserSlots);
    check(mutableTable.model().rowCount() <= qz::kUserSlots);
    for (int i = 0; i < qz::kUserSlots; ++i) {
        const qz::UserSlot &s = table.slot(i);
        if (s.isFree())
            continue;
        const qz::UserSlot *found = table.findByNumber(s.number);
        check(found && found->number == s.number && !found->isFree());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World;
    qz::UserTable &table = world->table;
    table.clear();
    table.setLoggedIn(true);

    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    table.procuserlist(bytes);
    checkTable(table, table);
    const int rowsAfterList = table.model().rowCount();
    check(rowsAfterList <= table.userCount());

    // Then the same bytes as updates, four at a time: kind, number, value.
    // Joins and status changes always redraw, so the list then shows exactly
    // the table's users (a bad full list before them leaves it stale).
    for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
        const auto b = [&](qsizetype k) { return int(quint8(bytes[i + k])); };
        const int number = (b(1) << 8) | b(2);
        switch (b(0) % 4) {
        case 0:
            table.UserJoined(number, b(3) * 257, b(3), quint32(b(3)) << 16, b(0) & 1,
                             QString::number(b(3)));
            check(table.model().rowCount() == table.userCount());
            break;
        case 1:
            table.UserLeft(number);
            check(!table.findByNumber(number) || table.findByNumber(number)->number == number);
            break;
        case 2:
            table.UserStatusChanged(number, b(3));
            check(table.model().rowCount() == table.userCount());
            break;
        default:
            table.model().columnClicked(b(3) % qz::UserListModel::kColumns);
            break;
        }
    }
    checkTable(table, table);
    return 0;
}
