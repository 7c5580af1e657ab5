/*
 * Reads, writes and checks the stored password and token, keeping only their derived hashes in
 * memory and on disk. load parses key=value lines and keeps a field only when its value has the
 * right shape; any other line counts as damage and clears both fields. save writes whatever is set
 * through a temporary file. setPassword and newToken make fresh secrets from the system's random
 * source, and each check recomputes the hash from what the caller gives and compares it with
 * sameBytes. verifyPassword works on a copy of the stored form, so it needs no object.
 */
#include "daemon/api/credentials_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace qz::daemon::api {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kMaxIterations = 10000000; // a damaged file must not hold the loop for minutes

// Derives kHashBytes bytes with PBKDF2-HMAC-SHA256. On failure it returns an empty array, which
// sameBytes never reports as equal, so a failed derivation cannot match.
QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        return {};
    return out;
}

// Stops the program rather than hand out bytes that the random source did not fill.
QByteArray randomBytes(int n)
{
    QByteArray bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), n) != 1)
        qFatal("qzclientd: the system gives no random bytes");
    return bytes;
}

// Checks only the shape: four fields split on '$', the known scheme, an iteration count from 1 to
// kMaxIterations, a non-empty salt and a 32-byte hash. verifyPassword relies on this before it
// indexes the parts and runs the loop.
bool validPassword(const QByteArray &stored)
{
    const QList<QByteArray> parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    return ok && iterations >= 1 && iterations <= kMaxIterations &&
           !QByteArray::fromBase64(parts[2]).isEmpty() &&
           QByteArray::fromBase64(parts[3]).size() == kHashBytes;
}

bool validToken(const QByteArray &stored)
{
    // Only the prefix and the length are checked: "sha256$" is 7 bytes, plus 64 hex digits for a
    // 32-byte digest, 71 in all.
    return stored.startsWith("sha256$") && stored.size() == 7 + 2 * kHashBytes;
}

} // namespace

bool CredentialsFile::load(const QString &path, QString *error)
{
    m_password.clear();
    m_token.clear();
    QFile file(path);
    // A missing file is not an error, and both fields stay cleared.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // A line without '=' makes the whole line the key and leaves the value empty, which no
        // validator accepts, so the line counts as damage. A later valid line with the same key
        // replaces an earlier one.
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : line.mid(eq + 1);
        if (key == "password" && validPassword(value)) {
            m_password = value;
        } else if (key == "token" && validToken(value)) {
            m_token = value;
        } else {
            // An unknown key or a bad value clears both fields, so a file that is only partly read
            // never leaves one credential in place.
            m_password.clear();
            m_token.clear();
            if (error)
                *error = QStringLiteral("%1 is damaged; set the password again with "
                                        "qzclientd --set-password")
                             .arg(path);
            return false;
        }
    }
    return true;
}

bool CredentialsFile::save(const QString &path, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // Limits the file to its owner before the hashes are written. If commit fails, QSaveFile
    // leaves any existing file untouched.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text = "# qzclientd's web password and API token (hashes only)\n";
    if (hasPassword())
        text += "password=" + m_password + '\n';
    if (hasToken())
        text += "token=" + m_token + '\n';
    file.write(text);
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

void CredentialsFile::setPassword(const QString &password, int iterations)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    m_password = "pbkdf2-sha256$" + QByteArray::number(iterations) + '$' + salt.toBase64() + '$' +
                 pbkdf2(password.toUtf8(), salt, iterations).toBase64();
}

bool CredentialsFile::checkPassword(const QString &password) const
{
    return verifyPassword(m_password, password);
}

bool CredentialsFile::verifyPassword(const QByteArray &stored, const QString &password)
{
    if (!validPassword(stored))
        return false;
    const QList<QByteArray> parts = stored.split('$');
    const QByteArray expected = QByteArray::fromBase64(parts[3]);
    const QByteArray got =
        pbkdf2(password.toUtf8(), QByteArray::fromBase64(parts[2]), parts[1].toInt());
    return sameBytes(got, expected);
}

QString CredentialsFile::newToken()
{
    // 32 random bytes become 64 hex characters. The hash is taken over that hex text, so
    // checkToken has to be given the same text, not the raw bytes.
    const QByteArray token = randomHex(32);
    m_token = "sha256$" + QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(token);
}

bool CredentialsFile::checkToken(const QByteArray &token) const
{
    if (!hasToken() || token.isEmpty())
        return false;
    const QByteArray got =
        "sha256$" + QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
    return sameBytes(got, m_token);
}

QByteArray CredentialsFile::randomHex(int bytes)
{
    return randomBytes(bytes).toHex();
}

bool CredentialsFile::sameBytes(const QByteArray &a, const QByteArray &b)
{
    // Unequal lengths or empty input return false at once. CRYPTO_memcmp then compares in time
    // that does not depend on where the bytes differ.
    return a.size() == b.size() && !a.isEmpty() &&
           CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace qz::daemon::api
