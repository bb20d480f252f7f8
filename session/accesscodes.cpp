#include "accesscodes.h"

#include "applicationsettings.h"

#include <QCryptographicHash>

namespace AccessCodes {

namespace {

struct Entry
{
    const char *key;
    const char *defaultHash;
};

const Entry entries[] = {
    { "SpecialModePasswordHash", "ed98a9b5db9b57ae93c006b3f9881fcc741f2c03572f754599cd108ca03b56d8" },
    { "CrateAddressPasswordHash", "1629154d1efac5fdb24ed1db5a6f071fbfe6f6f6bb497ad709aaac3dedd823c6" },
    { "ExpertPasswordHash", "ee569e0d9e5615887f51c960d25f482ac339b6d929694cf53690678647e813ba" },
    { "AccessWordHash", "280f8bb8c43d532f389ef0e2a5321220b0782b065205dcdfcb8d8f02ed5115b9" },
};

} // namespace

bool matches(Code code, const QString &text)
{
    const Entry &entry = entries[code];
    const QByteArray stored = ApplicationSettings::open()
            .value(QLatin1String(entry.key), QLatin1String(entry.defaultHash))
            .toString().trimmed().toLatin1().toLower();
    const QByteArray entered = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    return !stored.isEmpty() && entered == stored;
}

} // namespace AccessCodes
