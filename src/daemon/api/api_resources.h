#pragma once

#include "daemon/api/api_server.h"
#include "daemon/api/client_parts.h"

#include <QObject>
#include <QTimer>

class QAbstractItemModel;

namespace qz {
namespace transfer {
class DownloadListModel;
class UploadListModel;
} // namespace transfer
} // namespace qz

namespace qz::daemon::api {

// One route of the API: method and path pattern ("{}" stands for one
// segment), for the documentation and the tests that walk every route.
struct Route
{
    const char *method;
    const char *pattern;
};

// The resources under /api/v1/ over a running Client, and the events its
// signals become on the event socket. The core's objects are the data:
// lists are its item models, whose cells the core computes.
class ApiResources final : public QObject
{
    Q_OBJECT
public:
    ApiResources(const ClientParts &client, ApiServer &server, QObject *parent = nullptr);
    ~ApiResources() override;

    ApiReply handle(const ApiRequest &request);
    static const QList<Route> &routes();

    // A model's rows as {"columns": [...], "rows": [[...], ...]}, the
    // shown texts; empty rows (all cells blank) left out when asked, each row
    // then led by its number.
    static QJsonObject modelJson(const QAbstractItemModel &model, bool skipBlankRows = false,
                                 int maxRows = 5000);

private:
    ApiReply status();
    ApiReply chat(const ApiRequest &r);
    ApiReply search(const ApiRequest &r, const QStringList &parts);
    ApiReply downloads(const ApiRequest &r, const QStringList &parts);
    ApiReply shares(const ApiRequest &r, const QStringList &parts);
    ApiReply pm(const ApiRequest &r, const QStringList &parts);
    ApiReply settings(const ApiRequest &r);
    ApiReply news(const ApiRequest &r, const QStringList &parts);
    ApiReply words() const;
    void wireEvents();
    void emitEvent(const QString &type, const QJsonObject &data);

    ClientParts m_client;
    ApiServer &m_server;
    std::unique_ptr<transfer::DownloadListModel> m_downloadList;
    std::unique_ptr<transfer::UploadListModel> m_uploadList;
    QTimer m_transferTimer; // progress goes out at most 4 times a second
    bool m_transfersDirty = false;
    bool m_indexDirty = false;
    quint64 m_chatSent = 0; // serial of the first chat entry not yet sent as an event
};

} // namespace qz::daemon::api
