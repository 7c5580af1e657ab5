#pragma once

// The payload of the hub's full user list ("I", 1): records back to back, no
// count, no separator. One record:
//
//   BE16 user number, BE16 user value, U8 status, BE32 share in megabytes,
//   U8 passive flag (0 direct, else passive), U8 name length n, n bytes name
//
// The user value is the one the user logged in with, (connection type + 1) x
// 1000 + avatar; the user table decodes it.

#include "protocol/byte_reader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace qz::hub {

struct UserRecord
{
    quint16 number = 0;
    quint16 userValue = 0;
    quint8 status = 0;
    quint32 shareMegabytes = 0;
    quint8 passive = 0;
    QString name;

    bool operator==(const UserRecord &) const = default;
};

struct UserListParse
{
    QList<UserRecord> users;
    // Complete when the payload ends exactly after a record (an empty payload
    // is an empty list). Malformed when bytes are left that do not make a
    // whole record: the records before them are still in `users`, `consumed`
    // tells where the damage starts.
    ParseStatus status = ParseStatus::Complete;
    qsizetype consumed = 0;
};

// Decodes every whole record; never reads past the payload.
UserListParse parseUserList(QByteArrayView payload);

// The payload for the given users. A user whose name needs more than 255
// bytes cannot be listed and is left out (a hub only learns names from the
// login, whose name field is a U8 text too).
QByteArray buildUserList(const QList<UserRecord> &users);

} // namespace qz::hub
