/*
 * Keeps hub accounts as salted PBKDF2-HMAC-SHA256 hashes and reads and writes them as
 * colon-separated text lines. makeAccount() and verifyPassword() both go through derive(), so a
 * hash is checked with the same salt and iteration count it was made with. parse() rejects any
 * line that does not match the format exactly and adds the rest through put(), where a later line
 * for a login replaces an earlier one. toText() writes the same format back, header included, and
 * save() writes it atomically as UTF-8.
 */
#include "hub/operator_accounts.h"

#include "common/key_value_file.h"
#include "protocol/cp1252.h"

#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <algorithm>

namespace qz::server {

namespace {

constexpr qsizetype kSaltBytes = 16;
// 32 bytes is the SHA-256 output size. parse() requires a stored hash to be exactly this long.
constexpr quint64 kHashBytes = 32;
// The third field of every line must equal this exactly.
const QLatin1StringView kScheme("pbkdf2-sha256");

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kHashBytes);
}

// Compares without an early exit, so the time taken tells nothing about how
// much of a guess was right.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // Unequal sizes return early, which reveals only the length, and stored hashes are always 32
    // bytes.
    if (a.size() != b.size())
        return false;
    // The OR of all byte XORs is zero only if every byte matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

Account makeAccount(const QString &login, const QString &password, quint8 status, int iterations)
{
    Account a;
    a.login = login;
    a.status = status;
    a.iterations = iterations;
    a.salt.resize(kSaltBytes);
    QRandomGenerator::system()->generate(a.salt.begin(), a.salt.end());
    a.hash = derive(password, a.salt, iterations);
    return a;
}

bool verifyPassword(const Account &account, const QString &password)
{
    // An account with no iterations or no hash never matches any password, including a
    // default-constructed one.
    if (account.iterations < 1 || account.hash.isEmpty())
        return false;
    return sameBytes(derive(password, account.salt, account.iterations), account.hash);
}

bool isValidLogin(const QString &login)
{
    // The 255 limit counts UTF-16 units. ':' is excluded because it separates fields; control
    // characters and DEL are excluded too.
    if (login.isEmpty() || login.size() > 255)
        return false;
    return std::none_of(login.begin(), login.end(), [](QChar c) {
        return c == QLatin1Char(':') || c.unicode() < 32 || c.unicode() == 127;
    });
}

AccountList AccountList::load(const QString &path, QStringList *errors)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (errors)
            *errors << QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
        return {};
    }
    return parse(decodeLocalText(file.readAll()), errors);
}

AccountList AccountList::parse(const QString &text, QStringList *errors)
{
    AccountList list;
    // trimmed() also strips the CR of CRLF lines.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Base64 contains no ':' and a valid login cannot either, so a good line splits into
        // exactly six fields.
        const QStringList f = line.split(QLatin1Char(':'));
        bool statusOk = false;
        bool iterOk = false;
        Account a;
        if (f.size() == 6) {
            a.login = f[0];
            const uint status = f[1].toUInt(&statusOk);
            // A status above 255 is refused before it is narrowed to quint8.
            statusOk = statusOk && status <= 255;
            a.status = static_cast<quint8>(status);
            a.iterations = f[3].toInt(&iterOk);
            a.salt = QByteArray::fromBase64(f[4].toLatin1());
            a.hash = QByteArray::fromBase64(f[5].toLatin1());
        }
        // Any bad field rejects the whole line, reported with its 1-based line number. For
        // example, a hash that decodes to 31 bytes is rejected.
        if (f.size() != 6 || !isValidLogin(a.login) || !statusOk || f[2] != kScheme || !iterOk ||
            a.iterations < 1 || a.salt.isEmpty() || a.hash.size() != qsizetype(kHashBytes)) {
            if (errors)
                *errors << QStringLiteral(
                               "accounts line %1: not login:status:%2:iterations:salt:hash")
                               .arg(i + 1)
                               .arg(kScheme);
            continue;
        }
        list.put(a);
    }
    return list;
}

const Account *AccountList::match(const QString &credentials) const
{
    QList<const Account *> candidates;
    for (const Account &a : m_accounts) {
        // The prefix test is case-sensitive, unlike find().
        if (credentials.startsWith(a.login))
            candidates.append(&a);
    }
    // For logins "bob" and "bobby" and credentials "bobbysecret", "bobby" is tried first with
    // "secret", then "bob" with "bysecret".
    std::sort(candidates.begin(), candidates.end(),
              [](const Account *x, const Account *y) { return x->login.size() > y->login.size(); });
    for (const Account *a : candidates) {
        // Each candidate costs one full key derivation.
        if (verifyPassword(*a, credentials.sliced(a->login.size())))
            return a;
    }
    return nullptr;
}

const Account *AccountList::find(const QString &login) const
{
    for (const Account &a : m_accounts) {
        // put() compares logins exactly, so logins that differ only in case can both exist, and
        // this returns the first in list order.
        if (a.login.compare(login, Qt::CaseInsensitive) == 0)
            return &a;
    }
    return nullptr;
}

void AccountList::put(const Account &account)
{
    for (Account &a : m_accounts) {
        if (a.login == account.login) {
            a = account;
            return;
        }
    }
    m_accounts.append(account);
}

QString AccountList::toText() const
{
    // The header starts with '#', so parse() skips it when the file is read back.
    QString out =
        QStringLiteral("# qzhub accounts: login:status:%1:iterations:salt:hash\n").arg(kScheme);
    for (const Account &a : m_accounts) {
        out += QStringLiteral("%1:%2:%3:%4:%5:%6\n")
                   .arg(a.login)
                   .arg(a.status)
                   .arg(kScheme)
                   .arg(a.iterations)
                   .arg(QString::fromLatin1(a.salt.toBase64()),
                        QString::fromLatin1(a.hash.toBase64()));
    }
    return out;
}

bool AccountList::save(const QString &path, QString *error) const
{
    return writeFileAtomically(path, toText().toUtf8(), error);
}

} // namespace qz::server
