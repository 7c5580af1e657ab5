#pragma once

#include <QString>

namespace qz {

// The one place where a file name that came from another user (a result, a
// browse row, a push hand-shake, a header file) becomes a local file name:
// only the last path component is kept (either separator), control
// characters are dropped, "." and ".." are refused, the length is bounded,
// and a name that ends up empty falls back to the file id. The result is
// never a path and never leaves the folder it is joined to.
QString SanitiseFileName(const QString &wireName, const QString &fileIdText);

// Longest name kept, in UTF-8 bytes (most file systems take 255; a little
// room is left for the " (2)" a completed download may need).
inline constexpr int kMaxLocalNameBytes = 240;

} // namespace qz
