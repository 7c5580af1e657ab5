#include "hub/hub_list.h"

#include "core/debug_log.h"
#include "core/main_state.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;
using Row = HubListModel::Row;

namespace {

// Fields joined by "¦".
QString list(const QStringList &fields, bool trailing = true)
{
    // For example, {"a","b"} becomes "a¦b¦" with trailing and "a¦b" without; an empty list stays
    // empty either way.
    QString out = fields.join(QChar(0x00A6));
    if (trailing && !fields.isEmpty())
        out += QChar(0x00A6);
    return out;
}

// Turns the UTF-8 literals used in these tests into QString.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Each case gets a fresh MainState and model, so the status line checked is the one this
// ProcHubList call wrote.
TEST(HubList, ProcHubListFillsOneRowPerGroupOfFive)
{
    const Row hubA{s("Hub A"), s("Fun"), s("5/50"), s("h:1")};
    const Row hubB{s("B"), QString(), s("0/0"), s("h:2")};
    const struct
    {
        const char *name;
        QString text;
        QString trackerAddress;
        QList<Row> rows;
    } cases[] = {
        {"one hub", list({s("h:1"), s("5"), s("50"), s("Hub A"), s("Fun")}, false), {}, {hubA}},
        {"a trailing separator changes nothing",
         list({s("h:1"), s("5"), s("50"), s("Hub A"), s("Fun")}),
         {},
         {hubA}},
        {"an incomplete last group is dropped",
         list({s("h:1"), s("5"), s("50"), s("Hub A"), s("Fun"), s("h:2"), s("0"), s("0"), s("B")},
              false),
         {},
         {hubA}},
        {"empty fields stay empty",
         list({s("h:1"), s("5"), s("50"), s("Hub A"), s("Fun"), s("h:2"), s("0"), s("0"), s("B"),
               QString()}),
         {},
         {hubA, hubB}},
        {"empty text", QString(), {}, {}},
        {"a hub on the tracker's machine gets the tracker's address",
         list({s("127.0.0.1:21012"), s("1"), s("9"), s("Local"), s("on 127.0.0.1")}),
         s("10.0.0.2"),
         {{s("Local"), s("on 127.0.0.1"), s("1/9"), s("10.0.0.2:21012")}}},
        {"only that exact host is replaced",
         list({s("127.0.0.15:21012"), s("1"), s("9"), s("Other"), s("")}),
         s("10.0.0.2"),
         {{s("Other"), QString(), s("1/9"), s("127.0.0.15:21012")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MainState state;
        HubListModel model(nullptr, &state);
        EXPECT_EQ(model.ProcHubList(c.text, c.trackerAddress), c.rows.size());
        EXPECT_EQ(model.rows(), c.rows);
        EXPECT_EQ(state.HubStatusLine(), QString::number(c.rows.size()) + s(" hub(s) listed."));
    }
}

// A null debug log and a null state are accepted here; only the rows and the model's display data
// are checked.
TEST(HubList, ANewListReplacesTheRows)
{
    HubListModel model(nullptr, nullptr);
    model.ProcHubList(list({s("h:1"), s("5"), s("50"), s("Hub A"), s("Fun")}));
    model.ProcHubList(list({s("h:2"), s("1"), s("2"), s("Hub B"), s("x")}));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.row(0).name, s("Hub B"));
    EXPECT_EQ(model.headerData(HubListModel::UsersColumn, Qt::Horizontal, Qt::DisplayRole),
              s("Users/Max"));
    EXPECT_EQ(model.data(model.index(0, HubListModel::AddressColumn), Qt::DisplayRole), s("h:2"));
}

// 1000 groups give only the start and one end line. 1001 groups add ProcHubListEndExpected. 1002
// groups are cut to 1001 rows and log the same lines as 1001.
TEST(HubList, AtMost1001HubsAreListedAndTheDebugLogSaysWhetherTheListWasFull)
{
    QTemporaryDir dir;
    const struct
    {
        int hubs;
        int listed;
        QStringList debugLines;
    } cases[] = {
        {1000, 1000, {s("ProcHubListStart"), s("ProcHubListEndNotExpectedButOkay")}},
        {1001,
         1001,
         {s("ProcHubListStart"), s("ProcHubListEndExpected"),
          s("ProcHubListEndNotExpectedButOkay")}},
        {1002,
         1001,
         {s("ProcHubListStart"), s("ProcHubListEndExpected"),
          s("ProcHubListEndNotExpectedButOkay")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hubs);
        // Each case writes its own log file, named by its hub count, so lines from earlier cases
        // cannot mix in.
        const QString path = QDir(dir.path()).filePath(QString::number(c.hubs));
        DebugLog log(path);
        log.setEnabled(true);
        MainState state;
        HubListModel model(&log, &state);
        QStringList fields;
        // Five fields per hub: address "h:i", users 1, max 2, name and description.
        for (int i = 0; i < c.hubs; ++i)
            fields << s("h:") + QString::number(i) << s("1") << s("2") << s("n") << s("d");
        EXPECT_EQ(model.ProcHubList(list(fields)), c.listed);
        EXPECT_EQ(model.rowCount(), c.listed);
        // The last row's address shows that rows keep input order and that the cap drops the
        // excess from the end.
        EXPECT_EQ(model.row(c.listed - 1).address, s("h:") + QString::number(c.listed - 1));
        EXPECT_EQ(state.HubStatusLine(), QString::number(c.listed) + s(" hub(s) listed."));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Log lines end in CR LF; splitting leaves an empty last piece, which the next line
        // removes.
        QStringList lines = QString::fromUtf8(f.readAll()).split(s("\r\n"));
        lines.removeAll(QString());
        EXPECT_EQ(lines, c.debugLines);
    }
}

// Users/Max values are strings, so sorting compares text: "10/50" < "100/50" < "9/50", not numeric
// order.
TEST(HubList, ColumnsSortAsText)
{
    HubListModel model(nullptr, nullptr);
    model.ProcHubList(list({s("c:3"), s("9"), s("50"), s("beta"), s(""),   //
                            s("a:1"), s("10"), s("50"), s("Alpha"), s(""), //
                            s("b:2"), s("100"), s("50"), s("gamma"), s("")}));
    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.data(model.index(r, c), Qt::DisplayRole).toString();
        return out;
    };
    model.sort(HubListModel::UsersColumn, Qt::AscendingOrder);
    EXPECT_EQ(column(HubListModel::UsersColumn), (QStringList{s("10/50"), s("100/50"), s("9/50")}));
    model.sort(HubListModel::NameColumn, Qt::DescendingOrder);
    EXPECT_EQ(column(HubListModel::NameColumn), (QStringList{s("gamma"), s("beta"), s("Alpha")}));
    // Rows move whole, so the address column follows the name sort, with gamma's b:2 first.
    EXPECT_EQ(column(HubListModel::AddressColumn), (QStringList{s("b:2"), s("c:3"), s("a:1")}));
}

} // namespace
