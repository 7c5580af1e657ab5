#pragma once

// Banned IPv4 addresses, one dotted address a line in a text file under the
// hub's folder, rewritten atomically on every ban.

#include <QSet>
#include <QString>

namespace qz::server {

class BanList
{
public:
    explicit BanList(QString path = {});
    bool load(QString *error = nullptr);

    bool contains(quint32 address) const { return m_addresses.contains(address); }
    // Adds and saves; false when the file could not be written (the ban
    // still holds for this run).
    bool add(quint32 address, QString *error = nullptr);
    qsizetype size() const { return m_addresses.size(); }

private:
    QString m_path;
    QSet<quint32> m_addresses;
};

} // namespace qz::server
