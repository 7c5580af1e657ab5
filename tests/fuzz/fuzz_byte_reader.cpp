// Drives ByteReader with a random sequence of reads over random bytes: no read
// may go past the buffer, and the position never moves backwards or beyond
// the end.
#include "protocol/byte_reader.h"
#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t ops = std::min<size_t>(data[0], size - 1);
    const QByteArrayView program(reinterpret_cast<const char *>(data + 1), qsizetype(ops));
    const QByteArrayView input(reinterpret_cast<const char *>(data + 1 + ops),
                               qsizetype(size - 1 - ops));
    qz::ByteReader r(input);
    qsizetype last = 0;
    for (char op : program) {
        switch (static_cast<unsigned char>(op) % 10) {
        case 0:
            r.u8();
            break;
        case 1:
            r.be16();
            break;
        case 2:
            r.be32();
            break;
        case 3:
            r.le16();
            break;
        case 4:
            r.u8Text();
            break;
        case 5:
            r.be16Text();
            break;
        case 6:
            r.be32Text();
            break;
        case 7:
            r.expect("QZ");
            break;
        case 8:
            r.take(static_cast<unsigned char>(op) / 10);
            break;
        case 9:
            r.peekU8(static_cast<unsigned char>(op) / 10);
            break;
        }
        if (r.position() < last || r.position() > input.size())
            std::abort();
        last = r.position();
    }
    // The encoders must take any bytes too.
    const QString text = qz::cp1252::decode(input);
    if (qz::cp1252::encode(text) != input)
        std::abort();
    qz::HexToBytes(input);
    qz::Str2Long(input);
    return 0;
}
