// Feeds random bytes to the reader of the content hash store. The input is
// tried as it stands, and once more as the records of a store whose header,
// length and checksum are made right, so that the reader's checks of the
// records themselves are reached. A store it accepts answers every record's
// key with that record's root.
#include "share/hash_store.h"

#include <QBuffer>
#include <QtEndian>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::shared_ptr<const qz::share::HashStore> parse(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString why;
    auto store = qz::share::HashStore::parse(buffer, &why);
    check(store != nullptr || !why.isEmpty());
    return store;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qz::share;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    parse(input);
    if (input.isEmpty())
        return 0;

    // A well-formed frame around the input's records.
    constexpr int kRecord = 72;
    const quint64 leafHashes = static_cast<quint8>(input.at(0)) % 8;
    const QByteArray records = input.mid(1, (input.size() - 1) / kRecord * kRecord);
    const quint64 count = static_cast<quint64>(records.size() / kRecord);
    QByteArray file(32, '\0');
    std::memcpy(file.data(), "QZCHASH1", 8);
    qToLittleEndian<quint32>(20, file.data() + 8);
    qToLittleEndian<quint32>(kRecord, file.data() + 12);
    qToLittleEndian<quint64>(count, file.data() + 16);
    qToLittleEndian<quint64>(leafHashes, file.data() + 24);
    file += records;
    unsigned char sum[32];
    unsigned int length = 0;
    check(EVP_Digest(file.constData(), size_t(file.size()), sum, &length, EVP_sha256(), nullptr) ==
          1);
    file.append(reinterpret_cast<const char *>(sum), 32);
    file.append(QByteArray(qsizetype(leafHashes) * 32, '\0'));
    const auto store = parse(file);
    if (!store)
        return 0;
    check(store->size() == qsizetype(count));
    for (quint64 i = 0; i < count; ++i) {
        const char *r = records.constData() + i * kRecord;
        const FileKey key{qFromLittleEndian<quint64>(r), qFromLittleEndian<quint64>(r + 8),
                          qFromLittleEndian<quint64>(r + 16), qFromLittleEndian<qint64>(r + 24)};
        const auto root = store->root(key);
        check(root && std::memcmp(root->data(), r + 40, 32) == 0);
    }
    return 0;
}
