#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qz::chat {

// What the chat needs from the user table and the ignore list. The hub
// session implements it over its tables; tests use a plain fake.
class ChatDirectory
{
public:
    struct User
    {
        QString name;
        int status = 0;
    };

    virtual ~ChatDirectory() = default;
    // The user with this hub user number, if the table holds one.
    virtual std::optional<User> user(int number) const = 0;
    // True when "[" + number + "]" is on the ignore list.
    virtual bool isIgnored(int number) const = 0;
    // Every nickname in the table, for completing a name in the chat input.
    virtual QStringList nicknames() const = 0;
};

} // namespace qz::chat
