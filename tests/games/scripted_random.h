#pragma once

#include "games/random_source.h"

#include <QList>

namespace qz::test {

// A random source that plays a script: each entry is the whole number the
// next draw of `below(n)` should give (as the middle of its n-th part).
// Past the end of the script it falls back on a fixed seed.
class ScriptedRandom final : public games::RandomSource
{
public:
    // `n` is the range of the draws the script is written for.
    void script(std::initializer_list<int> values, int n)
    {
        for (int v : values)
            m_values.append((v + 0.5) / n);
    }
    double next() override
    {
        if (!m_values.isEmpty())
            return m_values.takeFirst();
        return m_fallback.next();
    }
    qsizetype left() const { return m_values.size(); }

private:
    QList<double> m_values;
    games::SeededRandom m_fallback{12345};
};

} // namespace qz::test
