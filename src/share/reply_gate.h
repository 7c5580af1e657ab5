#pragma once

#include <QtGlobal>

#include <array>
#include <functional>

namespace qz::share {

// The searches and browse requests of ours that are still open, so that
// result blocks and browse lists are taken only when they answer one: a
// result block names the token of an open search and comes from a user on
// the hub; a browse list names the token of the browse request sent to that
// very user, and is taken once. What the hub relays carries no token a client
// can rely on (a hub may leave that byte unused), so a relayed block is
// matched without it: results by an open search and a user on the hub, a
// list by an open browse request to that user.
class ReplyGate
{
public:
    // How long a request stays open: an answering client may wait 345 s for
    // its reply connection, and a little more is allowed for the transfer.
    static constexpr qint64 kOpenMs = 6 * 60 * 1000;
    static constexpr int kOpenSearches = 8;
    static constexpr int kOpenBrowses = 16;

    // A search went out with this token. `fresh`: the user started a new
    // search, which clears the results, so earlier searches are closed.
    void searchSent(quint8 token, bool fresh, qint64 nowMs);
    // A browse request went out to `user` with this token.
    void browseSent(quint8 token, quint16 user, qint64 nowMs);
    // Whether a user number belongs to someone on the hub (unset: anyone).
    void setUserKnown(std::function<bool(quint16)> known) { m_userKnown = std::move(known); }

    // Whether the token of a reply is checked: yes for a reply on a
    // connection of its own, no for one the hub relays.
    enum class Token { Checked, Unchecked };
    // A result block of `user` for the search `token` is awaited.
    bool searchAwaited(quint8 token, quint16 user, qint64 nowMs,
                       Token check = Token::Checked) const;
    // A browse list of `user` for the request `token` is awaited.
    bool browseAwaited(quint8 token, quint16 user, qint64 nowMs,
                       Token check = Token::Checked) const;
    // Takes the browse request a list answers: true once, false after.
    bool takeBrowse(quint8 token, quint16 user, qint64 nowMs, Token check = Token::Checked);

private:
    struct Open
    {
        bool used = false;
        quint8 token = 0;
        quint16 user = 0;
        qint64 sentMs = 0;
    };
    static bool fresh(const Open &o, qint64 nowMs);
    int findBrowse(quint8 token, quint16 user, qint64 nowMs, Token check) const;

    std::array<Open, kOpenSearches> m_searches{};
    std::array<Open, kOpenBrowses> m_browses{};
    int m_nextSearch = 0;
    int m_nextBrowse = 0;
    std::function<bool(quint16)> m_userKnown;
};

} // namespace qz::share
