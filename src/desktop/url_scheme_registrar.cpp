/*
 * Builds, checks and installs freedesktop desktop files that make a program the handler of a URL
 * scheme. registerHandler validates the handler through desktopEntryText, then looks for an entry
 * of the same id in the system folders. Without one, it writes the user file and makes it the
 * default through the CommandRunner's xdg-mime call. With one, it removes its own earlier user
 * file and then does one of two things: it makes the system entry the default when
 * desktopEntryProgram shows that entry runs the same canonical executable, or it writes a "-local"
 * entry instead. desktopExecArgument applies two escaping layers, and desktopEntryProgram undoes
 * them in reverse order.
 */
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

// True for C0 controls below 0x20 (newline and tab included) and for DEL; a newline in a value
// would start a new line of the line-based desktop file.
bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

// Only letters, digits, '_', '.' and '-' before ".desktop", so the id can hold no '/' and cannot
// leave the folder it is joined to with filePath.
bool isValidDesktopFileName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.-]+\\.desktop$"));
    return re.match(name).hasMatch();
}

// A lower-case letter, then lower-case letters, digits, '+', '.' or '-'; the scheme goes unescaped
// into the MimeType line and the xdg-mime argument.
bool isValidScheme(const QString &scheme)
{
    static const QRegularExpression re(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    return re.match(scheme).hasMatch();
}

// Plain values of a desktop file: backslashes are escapes there.
QString desktopStringValue(QString text)
{
    // Example: the text a\b becomes a\\b.
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

} // namespace

void DetachedCommandRunner::startDetached(const QString &program, const QStringList &arguments)
{
    // An empty result means the helper is not on PATH, and nothing is started.
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return;
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    // All three standard streams go to the null device, so the detached helper writes nothing to
    // this program's terminal.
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
    // Example: /opt/a$b%c becomes "/opt/a\$b%%c" after the Exec layer and "/opt/a\\$b%%c" after
    // the string layer.
    return desktopStringValue(quoted);
}

QString desktopEntryText(const UrlSchemeHandler &handler)
{
    // Any failed check yields an empty text, which registerHandler and writeEntry both take as a
    // refusal; the program must be absolute because Exec names it directly.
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
    // cleanPath drops '.' and '..' parts and doubled separators before quoting; the link follows
    // as a separate %u argument.
    text += QStringLiteral("Exec=") + desktopExecArgument(QDir::cleanPath(handler.program)) +
            QStringLiteral(" %u\n");
    text += QStringLiteral("Terminal=false\n");
    // A link handler, not a launcher: it stays out of the application menus.
    text += QStringLiteral("NoDisplay=true\n");
    // The scheme needs no escaping here, because isValidScheme already limited its characters.
    text += QStringLiteral("MimeType=x-scheme-handler/") + handler.scheme + QStringLiteral(";\n");
    return text;
}

// Only the first Exec= line inside [Desktop Entry] counts: any line opening with '[' switches
// inEntry off unless it names that group.
QString desktopEntryProgram(const QString &desktopFileText)
{
    bool inEntry = false;
    for (const QString &line : desktopFileText.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QLatin1String("Exec=")))
            continue;
        const QString exec = line.sliced(5).trimmed();
        QString program;
        // Example: Exec="/opt/a\\$b%%c" %u gives /opt/a\$b%%c after the first step; the loop then
        // keeps the '$' after its backslash and stops at the closing quote, and the %% step below
        // yields /opt/a$b%c.
        if (exec.startsWith(QLatin1Char('"'))) {
            // The file's string escaping first (a doubled backslash), then
            // the Exec quoting (a backslash before the character it keeps).
            const QString unescaped =
                QString(exec).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            for (qsizetype i = 1; i < unescaped.size(); ++i) {
                const QChar c = unescaped.at(i);
                if (c == QLatin1Char('"'))
                    break;
                if (c == QLatin1Char('\\') && i + 1 < unescaped.size())
                    program += unescaped.at(++i);
                else
                    program += c;
            }
        } else {
            // An unquoted value ends at the first blank: "app %u" gives "app".
            program = exec.section(QLatin1Char(' '), 0, 0);
        }
        program.replace(QStringLiteral("%%"), QStringLiteral("%"));
        if (program.isEmpty())
            return {};
        // A bare name is resolved on PATH; when it is not found, findExecutable's empty result is
        // returned.
        return QDir::isAbsolutePath(program) ? program : QStandardPaths::findExecutable(program);
    }
    // No Exec line in the group gives an empty result.
    return {};
}

// The runner is held by reference, so it must outlive the registrar.
FreedesktopUrlSchemeRegistrar::FreedesktopUrlSchemeRegistrar(QString applicationsFolder,
                                                             CommandRunner &runner,
                                                             QStringList systemFolders)
    : m_folder(std::move(applicationsFolder))
    , m_runner(runner)
    , m_systemFolders(std::move(systemFolders))
{}

bool FreedesktopUrlSchemeRegistrar::registerHandler(const UrlSchemeHandler &handler)
{
    // An invalid handler or an unset user folder fails before any file is touched or command
    // started.
    if (desktopEntryText(handler).isEmpty() || m_folder.isEmpty())
        return false;

    QString systemEntry;
    // The first system folder holding the id wins; a folder equal to the user folder after
    // cleanPath is skipped, so our own file is never taken for a system entry.
    for (const QString &folder : std::as_const(m_systemFolders)) {
        const QString path = QDir(folder).filePath(handler.desktopFileName);
        if (QDir::cleanPath(folder) != QDir::cleanPath(m_folder) && QFileInfo::exists(path)) {
            systemEntry = path;
            break;
        }
    }
    if (systemEntry.isEmpty()) {
        if (!writeEntry(handler))
            return false;
        makeDefault(handler);
        return true;
    }

    // Whatever runs, a user file of the system entry's name would hide the
    // installed program from the menus.
    removeOwnEntry(handler);
    // An unreadable system file or one without an Exec key leaves program empty, which leads to
    // the -local entry.
    QFile system(systemEntry);
    const QString program = system.open(QIODevice::ReadOnly)
                                ? desktopEntryProgram(QString::fromUtf8(system.readAll()))
                                : QString();
    // Comparing canonical paths makes symlinks and relative parts irrelevant; a program path that
    // does not exist yields an empty canonical path and also leads to the -local entry.
    const QString canonical = QFileInfo(handler.program).canonicalFilePath();
    if (!program.isEmpty() && !canonical.isEmpty() &&
        QFileInfo(program).canonicalFilePath() == canonical) {
        makeDefault(handler);
        return true;
    }
    UrlSchemeHandler local = handler;
    // The id is known to end in ".desktop", since desktopEntryText checked it: qzclient.desktop
    // becomes qzclient-local.desktop.
    local.desktopFileName.chop(QLatin1String(".desktop").size());
    local.desktopFileName += QStringLiteral("-local.desktop");
    if (!writeEntry(local))
        return false;
    makeDefault(local);
    return true;
}

void FreedesktopUrlSchemeRegistrar::removeOwnEntry(const UrlSchemeHandler &handler)
{
    // Only a file this registrar wrote: the same text but for the program.
    const auto withoutExec = [](const QString &text) {
        QStringList lines = text.split(QLatin1Char('\n'));
        // Dropping every Exec= line lets a file written for another program path still match,
        // while a file differing in any other line is kept.
        lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("Exec=")); });
        return lines;
    };
    const QString path = QDir(m_folder).filePath(handler.desktopFileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Only the first 64 KiB is read and compared.
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    file.close();
    if (withoutExec(text) == withoutExec(desktopEntryText(handler)))
        QFile::remove(path);
}

void FreedesktopUrlSchemeRegistrar::makeDefault(const UrlSchemeHandler &handler)
{
    // The helper is neither awaited nor checked, so a true from registerHandler means only that
    // the file step worked.
    m_runner.startDetached(QStringLiteral("xdg-mime"),
                           {QStringLiteral("default"), handler.desktopFileName,
                            QStringLiteral("x-scheme-handler/") + handler.scheme});
}

bool FreedesktopUrlSchemeRegistrar::writeEntry(const UrlSchemeHandler &handler)
{
    const QString text = desktopEntryText(handler);
    // mkpath creates missing parent folders and also succeeds when the folder already exists.
    if (text.isEmpty() || !QDir().mkpath(m_folder))
        return false;

    const QString path = QDir(m_folder).filePath(handler.desktopFileName);
    const QByteArray bytes = text.toUtf8();

    // An unchanged file is left alone so that menu caches are not refreshed at
    // every start for nothing.
    QFile existing(path);
    const bool same = existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes;
    existing.close();
    if (!same) {
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // write leaves the earlier file as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return false;
    }
    return true;
}

} // namespace qz
