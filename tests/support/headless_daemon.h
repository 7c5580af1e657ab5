#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace qz::test {

// The qzclientd built beside the tests.
inline QString daemonExecutable()
{
    return QStringLiteral(QZ_BINARY_DIR "/qzclientd");
}

// The environment of a machine without a screen (and without a keyring).
inline QProcessEnvironment headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QZ_NO_KEYRING"), QStringLiteral("1"));
    env.insert(QStringLiteral("QZ_NO_PORT_MAPPING"), QStringLiteral("1"));
    return env;
}

} // namespace qz::test
