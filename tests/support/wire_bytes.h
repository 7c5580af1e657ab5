#pragma once

#include <QByteArray>

#include <initializer_list>

namespace qz::test {

// Expected wire bytes written as numbers: bytes({'#', 2, 0, 0, 0, 7}).
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

} // namespace qz::test
