/*
 * Checks two diagnostic helpers against real files and sockets. DebugLog writes CRLF-terminated
 * lines to its path only while it is enabled. DumpSocketStates renders a SocketRegistry as
 * CRLF-separated lines of socket states, followed by a hex dump of the hub buffer. The file also
 * pins the numbers that socketStateNumber and listenerStateNumber give for Qt socket and server
 * states.
 */
#include "core/debug_log.h"
#include "core/socket_registry.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

TEST(DebugLog, WritesLinesOnlyWhileEnabled)
{
    QTemporaryDir dir;
    DebugLog log(dir.filePath(QStringLiteral("debug.log")));
    log.WriteDebugLog(QStringLiteral("LaunchMainStart"));
    // Writing while the log is disabled must not even create the file.
    EXPECT_FALSE(QFile::exists(log.path()));

    log.setEnabled(true);
    log.WriteDebugLog(QStringLiteral("LoadSettings"));
    log.WriteDebugLog(QStringLiteral("SaveSettings"));
    QFile f(log.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("LoadSettings\r\nSaveSettings\r\n"));
}

TEST(DebugLog, SizeCheckCreatesTheFileAndClearRemovesIt)
{
    QTemporaryDir dir;
    DebugLog log(dir.filePath(QStringLiteral("debug.log")));
    // touchAndSize creates a missing file and reports its size, 0 here.
    EXPECT_EQ(log.touchAndSize(), 0);
    EXPECT_TRUE(QFile::exists(log.path()));
    {
        QFile f(log.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(DebugLog::kQuestionSize + 1, 'x'));
    }
    EXPECT_EQ(log.touchAndSize(), DebugLog::kQuestionSize + 1);
    log.clear();
    EXPECT_FALSE(QFile::exists(log.path()));
    log.clear(); // a missing log is no error
    EXPECT_FALSE(QFile::exists(log.path()));
}

TEST(DumpSocketStates, ListsSocketsThenAtMost128BufferBytes)
{
    SocketRegistry registry;
    registry.add(SocketRegistry::Role::Download, 3, [] { return 7; });
    registry.add(SocketRegistry::Role::Upload, 9, [] { return 6; });
    registry.add(SocketRegistry::Role::Listener, 0, [] { return 2; });
    registry.setLocalSearchBusy([] { return true; });
    registry.setHubBuffer([] { return QByteArray("\x00\xAB\xFF", 3); });

    const QString dump = DumpSocketStates(registry);
    const QStringList lines = dump.split(QStringLiteral("\r\n"));
    // 27 lines: the busy flag, ten DL lines for sockets 0 to 9, two listener lines, ten UL lines,
    // two blanks, the buffer header and the hex line. Slots with no registered socket report
    // State=0.
    ASSERT_EQ(lines.size(), 27);
    EXPECT_EQ(lines[0], QStringLiteral("LocalSearchBusy:True"));
    EXPECT_EQ(lines[1], QStringLiteral("DL Socket 0 : State=0"));
    EXPECT_EQ(lines[4], QStringLiteral("DL Socket 3 : State=7"));
    EXPECT_EQ(lines[11], QStringLiteral("LSock1    10 : State=2"));
    EXPECT_EQ(lines[12], QStringLiteral("LSock1    10 : State=0"));
    EXPECT_EQ(lines[22], QStringLiteral("UL Socket 9 : State=6"));
    EXPECT_EQ(lines[23], QString());
    EXPECT_EQ(lines[24], QString());
    EXPECT_EQ(lines[25], QStringLiteral("Client-2-Hub Inward Comms Buffer:"));
    // Each buffer byte becomes two upper-case hex digits and a space, including the last byte.
    EXPECT_EQ(lines[26], QStringLiteral("00 AB FF "));

    registry.setHubBuffer([] { return QByteArray(500, 'A'); });
    // 500 bytes of 'A' (0x41) are cut to the first 128 in the dump.
    EXPECT_EQ(DumpSocketStates(registry).split(QStringLiteral("\r\n")).last(),
              QStringLiteral("41 ").repeated(128));
}

TEST(SocketStates, MapOntoTheDumpNumbers)
{
    EXPECT_EQ(socketStateNumber(QAbstractSocket::UnconnectedState), 0);
    EXPECT_EQ(socketStateNumber(QAbstractSocket::HostLookupState), 4);
    EXPECT_EQ(socketStateNumber(QAbstractSocket::ConnectingState), 6);
    EXPECT_EQ(socketStateNumber(QAbstractSocket::ConnectedState), 7);
    EXPECT_EQ(socketStateNumber(QAbstractSocket::ClosingState), 8);
    // The second argument turns the unconnected state into 9.
    EXPECT_EQ(socketStateNumber(QAbstractSocket::UnconnectedState, true), 9);
    QTcpServer server;
    EXPECT_EQ(listenerStateNumber(&server), 0);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // A server reports 0 until listen succeeds and 2 after it does.
    EXPECT_EQ(listenerStateNumber(&server), 2);
}
