// Feeds random text to the news board as a thread list and as a thread, the
// two things the hub sends it. Every row shown must have a thread number
// that was in the text, the list must stay sorted by type, and the thread
// must reach the view only through the escaper: its document, read back,
// is plain text with links, whatever control words the text carries.
#include "chat/rtf_reader.h"
#include "hub/hub_sender.h"
#include "news/news_board.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "settings/settings.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct NullHub final : qz::HubSender
{
    bool isConnected() const override { return true; }
    bool sendToHub(const QByteArray &) override { return true; }
};
struct NullAlerts final : qz::AlertSink
{
    void ShowAlert(int, const QString &) override {}
};

struct World
{
    qz::Settings settings{qz::SettingsDefaults{}};
    NullHub hub;
    NullAlerts alerts;
    qz::news::NewsBoard board{settings, hub, alerts, nullptr, {}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World;
    qz::news::NewsBoard &board = world->board;
    const QString text =
        qz::fromWire(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));

    board.MAKE_NEWS_INDEX(text);
    qz::news::ThreadListModel &list = board.threadList();
    for (int i = 0; i < list.rowCount(); ++i) {
        const auto &row = list.row(i);
        check(text.contains(QString::number(row.number)));
        if (i > 0)
            check(list.row(i - 1).type.text.compare(row.type.text, Qt::CaseInsensitive) <= 0);
        for (int c = 0; c < qz::news::ThreadListModel::ColumnCount; ++c)
            list.data(list.index(i, c));
    }
    if (list.rowCount() > 0) {
        list.headingClicked(int(size % qz::news::ThreadListModel::ColumnCount));
        board.selectThread(int(size % list.rowCount()));
    }

    // Whatever the thread holds, the view shows plain text and the two link
    // colours: no formatting or destination of its own gets through.
    board.ShowNewsThread(quint32(size), text);
    for (const qz::chat::RtfRun &run : qz::chat::RtfReader::read(board.threadDocument())) {
        const auto &f = run.format;
        check(!f.bold && !f.italic);
        check(f.colour == 0 || f.colour == 2 || f.colour == 3);
        check(f.underline == (f.colour != 0));
    }
    return 0;
}
