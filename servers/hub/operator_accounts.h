#pragma once

// The hub's accounts: operators (status 11-13) and other registered users.
// One account per line of the operators file:
//
//   login:status:pbkdf2-sha256:iterations:salt:hash
//
// salt and hash in base64; the hash is PBKDF2-HMAC-SHA256 of the password
// under the account's own random salt. No password is ever stored, logged
// or kept after it has been checked. Lines starting with "#" are comments.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qz::server {

inline constexpr int kDefaultPasswordIterations = 20000;

struct Account
{
    QString login;
    quint8 status = 0;
    int iterations = kDefaultPasswordIterations;
    QByteArray salt;
    QByteArray hash;

    // Hub operators may kick, ban and manage the news board.
    bool isOperator() const { return status >= 11 && status <= 13; }
};

// A new account with a fresh random salt. The login must be valid
// (isValidLogin()).
Account makeAccount(const QString &login, const QString &password, quint8 status,
                    int iterations = kDefaultPasswordIterations);
bool verifyPassword(const Account &account, const QString &password);

// Not empty, no ":" and no control characters.
bool isValidLogin(const QString &login);

class AccountList
{
public:
    // Reads the file; a missing file is an empty list. Bad lines are
    // skipped and reported in errors.
    static AccountList load(const QString &path, QStringList *errors = nullptr);
    static AccountList parse(const QString &text, QStringList *errors = nullptr);

    // The client sends login and password joined with nothing between, so
    // every account whose login starts the credentials is tried with the
    // rest as its password, longest login first.
    const Account *match(const QString &credentials) const;

    // The account whose login equals the name, ignoring case.
    const Account *find(const QString &login) const;

    // Adds the account, or replaces the one with the same login.
    void put(const Account &account);
    QString toText() const;
    bool save(const QString &path, QString *error = nullptr) const;

    const QList<Account> &accounts() const { return m_accounts; }

private:
    QList<Account> m_accounts;
};

} // namespace qz::server
