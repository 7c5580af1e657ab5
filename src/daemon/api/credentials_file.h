#pragma once

#include <QByteArray>
#include <QString>

namespace qz::daemon::api {

// The web page's password and the scripts' API token, as qzclientd keeps
// them in `qzclientd.auth` in the program folder: the password as a salted
// PBKDF2-HMAC-SHA256 hash, the token as its SHA-256. Neither can be read
// back; a lost one is set anew.
//
//   password=pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
//   token=sha256$<hash, hex>
class CredentialsFile
{
public:
    static constexpr int kIterations = 200000;
    static constexpr const char *kFileName = "qzclientd.auth";

    // Reads the file; a missing file means neither is set. False (with a
    // message) when the file exists but cannot be read or is damaged.
    bool load(const QString &path, QString *error = nullptr);
    // Written to a temporary file and renamed into place, readable only by
    // its owner.
    bool save(const QString &path, QString *error = nullptr) const;

    bool hasPassword() const { return !m_password.isEmpty(); }
    bool hasToken() const { return !m_token.isEmpty(); }
    void setPassword(const QString &password, int iterations = kIterations);
    bool checkPassword(const QString &password) const;
    // The stored form, and its check on its own: the slow hash can run on
    // another thread with a copy, whatever happens to this object meanwhile.
    const QByteArray &storedPassword() const { return m_password; }
    static bool verifyPassword(const QByteArray &stored, const QString &password);
    // A fresh random token; only its hash is kept.
    QString newToken();
    bool checkToken(const QByteArray &token) const;

    // Random bytes from the operating system, as hex.
    static QByteArray randomHex(int bytes);
    // Equal in time that does not depend on where they differ.
    static bool sameBytes(const QByteArray &a, const QByteArray &b);

private:
    QByteArray m_password; // the stored form
    QByteArray m_token;    // the stored form
};

} // namespace qz::daemon::api
