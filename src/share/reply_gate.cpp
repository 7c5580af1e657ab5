/*
 * Keeps two small rings of sent requests, eight searches and sixteen browses, each slot holding
 * token, user and send time; each new request overwrites the next slot in turn. The awaited
 * queries accept a reply only while a matching slot is within kOpenMs of its send time.
 * takeBrowse() empties the matching browse slot, so a list is accepted once.
 */
#include "share/reply_gate.h"

namespace qz::share {

namespace {
constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
}

bool ReplyGate::fresh(const Open &o, qint64 nowMs)
{
    if (!o.used)
        return false;
    // Times are of the day: a request sent before midnight counts on after it.
    qint64 age = nowMs - o.sentMs;
    // For example, sent at 23:58 and checked at 00:01: age is -86,220,000 ms, plus a day gives
    // 180,000 ms, within the six minutes.
    if (age < 0)
        age += kDayMs;
    return age <= kOpenMs;
}

void ReplyGate::searchSent(quint8 token, bool freshSearch, qint64 nowMs)
{
    // A new search empties every slot before taking one.
    if (freshSearch)
        m_searches.fill(Open{});
    m_searches.at(static_cast<size_t>(m_nextSearch)) = Open{true, token, 0, nowMs};
    m_nextSearch = (m_nextSearch + 1) % kOpenSearches;
}

void ReplyGate::browseSent(quint8 token, quint16 user, qint64 nowMs)
{
    m_browses.at(static_cast<size_t>(m_nextBrowse)) = Open{true, token, user, nowMs};
    m_nextBrowse = (m_nextBrowse + 1) % kOpenBrowses;
}

bool ReplyGate::searchAwaited(quint8 token, quint16 user, qint64 nowMs, Token check) const
{
    // Search slots keep no user, so the user is checked only against m_userKnown; with none set,
    // any user passes.
    if (m_userKnown && !m_userKnown(user))
        return false;
    for (const Open &o : m_searches) {
        if (fresh(o, nowMs) && (check == Token::Unchecked || o.token == token))
            return true;
    }
    return false;
}

int ReplyGate::findBrowse(quint8 token, quint16 user, qint64 nowMs, Token check) const
{
    for (size_t i = 0; i < m_browses.size(); ++i) {
        const Open &o = m_browses[i];
        if (fresh(o, nowMs) && (check == Token::Unchecked || o.token == token) && o.user == user)
            return static_cast<int>(i);
    }
    return -1;
}

bool ReplyGate::browseAwaited(quint8 token, quint16 user, qint64 nowMs, Token check) const
{
    return findBrowse(token, user, nowMs, check) >= 0;
}

bool ReplyGate::takeBrowse(quint8 token, quint16 user, qint64 nowMs, Token check)
{
    const int i = findBrowse(token, user, nowMs, check);
    if (i < 0)
        return false;
    // Emptying the slot makes a second list for the same request fail.
    m_browses.at(static_cast<size_t>(i)) = Open{};
    return true;
}

} // namespace qz::share
