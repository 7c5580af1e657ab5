/*
 * Decodes and encodes the user-list payload as fixed-layout records placed back to back, using a
 * ByteReader and a ByteWriter. When building, a user whose name does not fit the U8 length is
 * skipped.
 */
#include "protocol/user_list.h"

#include "protocol/cp1252.h"

namespace qz::hub {

UserListParse parseUserList(QByteArrayView payload)
{
    UserListParse out;
    // The shortest record (an empty name) is 11 bytes.
    out.users.reserve(payload.size() / 11);
    ByteReader r(payload);
    while (!r.atEnd()) {
        UserRecord u;
        u.number = r.be16();
        u.userValue = r.be16();
        u.status = r.u8();
        u.shareMegabytes = r.be32();
        u.passive = r.u8();
        const QByteArrayView name = r.u8Text();
        // Checked once after all reads of the record, so a cut-off record is neither appended nor
        // counted in `consumed`.
        if (r.incomplete()) {
            out.status = ParseStatus::Malformed;
            return out;
        }
        u.name = fromWire(name);
        out.users.append(std::move(u));
        out.consumed = r.position();
    }
    return out;
}

QByteArray buildUserList(const QList<UserRecord> &users)
{
    ByteWriter w;
    for (const UserRecord &u : users) {
        const QByteArray name = toWire(u.name);
        // The length is measured in encoded bytes, not in characters.
        if (name.size() > 255)
            continue;
        w.be16(u.number).be16(u.userValue).u8(u.status).be32(u.shareMegabytes).u8(u.passive);
        w.u8Text(name);
    }
    return w.take();
}

} // namespace qz::hub
