// Language-file reader: any bytes must read without a crash, every entry it
// gives back must obey the entry rules, and applying the entries must leave
// only known texts changed.

#include "settings/language_file.h"
#include "settings/language_table.h"
#include "settings/ui_texts.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qz::LanguageRead read = qz::readLanguageEntries(bytes);
    qz::UiTexts texts;
    for (const qz::LanguageEntry &e : read.entries) {
        // The key runs to the last colon: it may hold colons, the value none;
        // no entry crosses a line.
        check(!e.value.contains(u':'));
        check(!e.key.contains(u'\n') && !e.value.contains(u'\n'));
        check(!e.key.contains(u'\r') && !e.value.contains(u'\r'));
        const bool known = qz::findLanguageKey(e.key) != nullptr;
        check(texts.applyEntry(e.key, e.value) == known);
    }
    return 0;
}
