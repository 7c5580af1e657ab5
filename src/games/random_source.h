#pragma once

#include <QtGlobal>

#include <random>

namespace qz::games {

// Where the games draw their chances: a number in [0, 1), as the old
// generator gave. Tests hand in a source that plays a fixed script.
class RandomSource
{
public:
    virtual ~RandomSource() = default;
    virtual double next() = 0;
    // Int(random x n): a whole number 0 .. n - 1.
    int below(int n)
    {
        const int v = static_cast<int>(next() * n);
        return v < 0 ? 0 : (v >= n ? n - 1 : v);
    }
};

// A Mersenne twister seeded once; a fixed seed plays the same game again.
class SeededRandom final : public RandomSource
{
public:
    explicit SeededRandom(quint64 seed)
        : m_engine(seed)
    {}
    double next() override { return std::uniform_real_distribution<double>(0.0, 1.0)(m_engine); }

private:
    std::mt19937_64 m_engine;
};

} // namespace qz::games
