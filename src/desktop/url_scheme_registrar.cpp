#include "desktop/url_scheme_registrar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace qz {

namespace {

bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

bool isValidDesktopFileName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.-]+\\.desktop$"));
    return re.match(name).hasMatch();
}

bool isValidScheme(const QString &scheme)
{
    static const QRegularExpression re(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    return re.match(scheme).hasMatch();
}

// Plain values of a desktop file: backslashes are escapes there.
QString desktopStringValue(QString text)
{
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

} // namespace

void DetachedCommandRunner::startDetached(const QString &program, const QStringList &arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return;
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

QString desktopExecArgument(const QString &argument)
{
    // Two layers: the Exec quoting rules (inside double quotes '"', '`', '$'
    // and '\' take a backslash; '%' is doubled), then the file's own string
    // escaping, which doubles every backslash once more.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
            quoted += c;
        } else if (c == QLatin1Char('%')) {
            quoted += QStringLiteral("%%");
        } else {
            quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    return desktopStringValue(quoted);
}

QString desktopEntryText(const UrlSchemeHandler &handler)
{
    if (!QDir::isAbsolutePath(handler.program) || hasControlCharacters(handler.program) ||
        hasControlCharacters(handler.displayName) || hasControlCharacters(handler.description) ||
        !isValidScheme(handler.scheme) || !isValidDesktopFileName(handler.desktopFileName))
        return {};

    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + desktopStringValue(handler.displayName) + QLatin1Char('\n');
    text +=
        QStringLiteral("Comment=") + desktopStringValue(handler.description) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + desktopExecArgument(QDir::cleanPath(handler.program)) +
            QStringLiteral(" %u\n");
    text += QStringLiteral("Terminal=false\n");
    // A link handler, not a launcher: it stays out of the application menus.
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("MimeType=x-scheme-handler/") + handler.scheme + QStringLiteral(";\n");
    return text;
}

FreedesktopUrlSchemeRegistrar::FreedesktopUrlSchemeRegistrar(QString applicationsFolder,
                                                             CommandRunner &runner)
    : m_folder(std::move(applicationsFolder))
    , m_runner(runner)
{}

bool FreedesktopUrlSchemeRegistrar::registerHandler(const UrlSchemeHandler &handler)
{
    const QString text = desktopEntryText(handler);
    if (text.isEmpty() || m_folder.isEmpty() || !QDir().mkpath(m_folder))
        return false;

    const QString path = QDir(m_folder).filePath(handler.desktopFileName);
    const QByteArray bytes = text.toUtf8();

    // An unchanged file is left alone so that menu caches are not refreshed at
    // every start for nothing.
    QFile existing(path);
    const bool same = existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes;
    existing.close();
    if (!same) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return false;
    }

    m_runner.startDetached(QStringLiteral("xdg-mime"),
                           {QStringLiteral("default"), handler.desktopFileName,
                            QStringLiteral("x-scheme-handler/") + handler.scheme});
    return true;
}

} // namespace qz
