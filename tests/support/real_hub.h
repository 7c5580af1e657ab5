#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace qz::test {

// A real qzhub (the executable built beside the tests) on 127.0.0.1 and a
// free port, in a folder of its own; optionally with one operator account.
class RealHub
{
public:
    static QString executable() { return QStringLiteral(QZ_BINARY_DIR "/qzhub"); }

    bool start(const QString &operatorLogin = {}, const QString &operatorPassword = {})
    {
        if (!operatorLogin.isEmpty() && !addOperator(operatorLogin, operatorPassword))
            return false;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(executable(),
                      QStringList{QStringLiteral("--home"), home.path(), QStringLiteral("--port"),
                                  QStringLiteral("0"), QStringLiteral("--listen"),
                                  QStringLiteral("127.0.0.1")} +
                          arguments);
        const QRegularExpression listening(QStringLiteral("listening.*port=(\\d+)"));
        return QTest::qWaitFor(
            [&] {
                const auto m = listening.match(readLog());
                if (m.hasMatch())
                    port = m.captured(1).toUShort();
                return port != 0;
            },
            10000);
    }
    ~RealHub()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    // What the hub has logged so far (its log goes to standard error).
    QString readLog()
    {
        log += QString::fromUtf8(process.readAllStandardError());
        return log;
    }

    QStringList arguments; // further options, e.g. --set score_key=k
    QTemporaryDir home;
    QProcess process;
    QString log;
    quint16 port = 0;

private:
    bool addOperator(const QString &login, const QString &password)
    {
        QProcess hash;
        hash.start(executable(), {QStringLiteral("--hash-password"), login, QStringLiteral("11")});
        hash.write(password.toUtf8() + '\n');
        hash.closeWriteChannel();
        if (!hash.waitForFinished(10000) || hash.exitCode() != 0)
            return false;
        QFile accounts(home.filePath(QStringLiteral("operators")));
        if (!accounts.open(QIODevice::WriteOnly))
            return false;
        accounts.write(hash.readAllStandardOutput());
        return true;
    }
};

} // namespace qz::test
