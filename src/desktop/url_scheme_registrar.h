#pragma once

#include <QString>
#include <QStringList>

namespace qz {

// One URL scheme and the program that opens its links. A link reaches the
// program as its first command-line argument.
struct UrlSchemeHandler
{
    QString scheme;          // "qzhub"
    QString description;     // "URL: QZ Hub Address"
    QString program;         // absolute path of the handling executable
    QString displayName;     // how the desktop names the handler, "QZ Client"
    QString desktopFileName; // freedesktop desktop-file id, "qzclient.desktop"
};

// The desktop's URL-scheme handler mechanism. Registration overwrites what an
// earlier run wrote, so registering at every start keeps one entry per scheme.
class UrlSchemeRegistrar
{
public:
    virtual ~UrlSchemeRegistrar() = default;
    // False when nothing could be written; callers carry on either way.
    virtual bool registerHandler(const UrlSchemeHandler &handler) = 0;
};

// Starts a helper program without waiting for it. The program is a fixed name
// and every argument is passed as it is, never through a shell.
class CommandRunner
{
public:
    virtual ~CommandRunner() = default;
    virtual void startDetached(const QString &program, const QStringList &arguments) = 0;
};

// Looks the program up on PATH and starts it detached with its output
// discarded; a program that is missing is silently skipped.
class DetachedCommandRunner final : public CommandRunner
{
public:
    void startDetached(const QString &program, const QStringList &arguments) override;
};

// freedesktop.org desktops: a desktop file per handler in the user's
// applications folder, made the scheme's default with xdg-mime.
//
// An installed program has its own entry of the same name in a system
// applications folder (systemFolders, e.g. /usr/share/applications). A user
// file of that name would hide it from the menus, so then nothing is written:
// an earlier run's file is removed and the system entry made the default.
// A program that is not the one that entry runs (a build tree beside an
// installed package) registers as "<name>-local.desktop" instead.
class FreedesktopUrlSchemeRegistrar final : public UrlSchemeRegistrar
{
public:
    FreedesktopUrlSchemeRegistrar(QString applicationsFolder, CommandRunner &runner,
                                  QStringList systemFolders = {});

    bool registerHandler(const UrlSchemeHandler &handler) override;

private:
    bool writeEntry(const UrlSchemeHandler &handler);
    void removeOwnEntry(const UrlSchemeHandler &handler);
    void makeDefault(const UrlSchemeHandler &handler);

    QString m_folder;
    CommandRunner &m_runner;
    QStringList m_systemFolders;
};

// The program a desktop file's Exec key starts, as an absolute path (a bare
// name is looked up on PATH); empty when there is none.
QString desktopEntryProgram(const QString &desktopFileText);

// The desktop file for a handler, or an empty text when the handler cannot be
// written safely (relative program path, control characters, bad file id).
QString desktopEntryText(const UrlSchemeHandler &handler);

// One argument of a desktop file's Exec key, quoted so that blanks, quotes,
// '$', '`', '\' and '%' in it reach the program unchanged.
QString desktopExecArgument(const QString &argument);

} // namespace qz
