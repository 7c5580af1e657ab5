/*
 * Tests a resolver that answers name lookups asynchronously with a dotted IPv4 address, or with an
 * empty string when there is none. The resolve helper starts a lookup, checks that no answer
 * arrives inside the call, then waits for addressResolved carrying the lookup id, the name and the
 * address. Other tests cover the static dotted-address check, callbacks bound to a context object,
 * and destroying the resolver while lookups are pending.
 */
#include "desktop/host_resolver.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Resolves one name and waits for the answer (names used here resolve
// locally: the hosts file, or the reserved .invalid domain).
QString resolve(HostResolver &resolver, const QString &name)
{
    QSignalSpy spy(&resolver, &HostResolver::addressResolved);
    const int id = resolver.NameToAddress(name);
    // Even names that need no lookup, such as literal addresses, must be answered only after
    // NameToAddress returns.
    EXPECT_EQ(spy.size(), 0) << "answered inside the call";
    // On a timeout the helper returns a marker that matches no expected address, so the case fails
    // rather than hangs.
    if (!spy.wait(20000))
        return QStringLiteral("<no answer>");
    EXPECT_EQ(spy.at(0).at(0).toInt(), id);
    EXPECT_EQ(spy.at(0).at(1).toString(), name);
    return spy.at(0).at(2).toString();
}

} // namespace

TEST(HostResolver, AnswersWithADottedIPv4AddressOrNothing)
{
    HostResolver resolver;
    const struct
    {
        QString name;
        QString address;
    } cases[] = {
        {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("10.1.2.3"), QStringLiteral("10.1.2.3")},
        {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("nonexistent.invalid"), QString()},
        {QString(), QString()},
        {QStringLiteral("bad name"), QString()},
        {QString(300, QLatin1Char('a')), QString()},
    };
    // Empty names, names with a space and a 300-character name still produce a signal, carrying an
    // empty address.
    for (const auto &c : cases)
        EXPECT_EQ(resolve(resolver, c.name), c.address) << qPrintable(c.name.left(40));
}

TEST(HostResolver, DottedAddressesAreFourDecimalNumbersUpTo255)
{
    const struct
    {
        const char *text;
        bool dotted;
    } cases[] = {
        {"1.2.3.4", true},      {"255.255.255.255", true},
        {"001.2.3.4", true},    {"256.1.1.1", false},
        {"1.2.3", false},       {"1.2.3.4.5", false},
        {"1..3.4", false},      {" 1.2.3.4", false},
        {"1.2.3.4 ", false},    {"0x7f.0.0.1", false},
        {"1.2.3.-4", false},    {"1234.1.1.1", false},
        {"example.org", false}, {"", false},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        // Leading zeros are accepted, while whitespace, hex, signs, parts above 255 and any count
        // other than four parts are not; a valid address comes back unchanged and anything else
        // comes back as an empty string.
        EXPECT_EQ(HostResolver::dottedAddress(text), c.dotted ? text : QString()) << c.text;
    }
}

TEST(HostResolver, CallbacksReachOnlyLivingContexts)
{
    HostResolver resolver;
    QSignalSpy spy(&resolver, &HostResolver::addressResolved);
    QObject context;
    QString answer = QStringLiteral("<none>");
    // The callback form still emits addressResolved, which is how the loop below knows that both
    // lookups have finished.
    resolver.NameToAddress(QStringLiteral("localhost"), &context,
                           [&answer](const QString &address) { answer = address; });

    bool called = false;
    auto gone = std::make_unique<QObject>();
    resolver.NameToAddress(QStringLiteral("127.0.0.1"), gone.get(),
                           [&called](const QString &) { called = true; });
    // The context is destroyed before its answer can arrive, so its callback must never run.
    gone.reset();

    // Waiting for two signals ensures that the lookup with the dead context has answered before
    // called is checked.
    while (spy.size() < 2)
        ASSERT_TRUE(spy.wait(20000));
    EXPECT_EQ(answer, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(called);
}

TEST(HostResolver, DestroyingItWithLookupsPendingIsSafe)
{
    auto resolver = std::make_unique<HostResolver>();
    bool called = false;
    QObject context;
    resolver->NameToAddress(QStringLiteral("localhost"), &context,
                            [&called](const QString &) { called = true; });
    resolver->NameToAddress(QStringLiteral("127.0.0.1"), &context,
                            [&called](const QString &) { called = true; });
    // Destroying the resolver with two lookups outstanding must not run either callback.
    resolver.reset();
    // By the time a later lookup of the same name answers, the aborted ones
    // would have too.
    HostResolver later;
    EXPECT_EQ(resolve(later, QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(called);
}
