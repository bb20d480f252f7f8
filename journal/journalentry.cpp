/*
 * Maps each journal entry kind to the name it is stored under and back through one shared table,
 * and makes entry ids as random UUID strings without braces.
 */
#include "journalentry.h"

#include <QUuid>

namespace {

struct KindName
{
    JournalEntry::Kind kind;
    const char *name;
};

// Both lookups walk this table, so a kind missing from it gets an empty name and its name is never
// recognised.
constexpr KindName kindNames[] = {
    { JournalEntry::Kind::Write, "write" },
    { JournalEntry::Kind::AlarmRaised, "alarm raised" },
    { JournalEntry::Kind::AlarmCleared, "alarm cleared" },
    { JournalEntry::Kind::AlarmAcknowledged, "alarm acknowledged" },
};

} // namespace

QString JournalEntry::kindName(Kind kind)
{
    for (const KindName &entry : kindNames) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    }
    return QString();
}

bool JournalEntry::kindFromName(const QString &name, Kind *kind)
{
    for (const KindName &entry : kindNames) {
        if (name == QLatin1String(entry.name)) {
            *kind = entry.kind;
            return true;
        }
    }
    // On no match, *kind is left as the caller set it.
    return false;
}

QString JournalEntry::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
