#ifndef JOURNALENTRY_H
#define JOURNALENTRY_H

#include <QString>
#include <QVariant>

// One row of the operator journal: a write to a module, or an alarm's
// raising, clearing or acknowledgement. Times are UTC, in milliseconds since
// the epoch; values in SI units (volts, amperes), a word as its number.
struct JournalEntry
{
    enum class Kind { Write, AlarmRaised, AlarmCleared, AlarmAcknowledged };

    QString id;              // unique over every program that writes to the journal
    qint64 timeMs = 0;
    Kind kind = Kind::Write;
    QString source;
    QString user;
    QString host;
    int serialNumber = 0;
    QString address;
    int channel = -1;        // -1: the module as a whole
    QString quantity;
    QVariant value;          // null: none
    QVariant previous;       // null: the program had not read it
    QString result;          // writes: "done", "refused", "failed"
    QString alarmId;         // alarm rows: the alarm they are about
    QString text;

    static QString kindName(Kind kind);
    static bool kindFromName(const QString &name, Kind *kind);
    static QString newId();
};

#endif // JOURNALENTRY_H
