/*
 * Writes journal entries as CSV. write() builds the whole text in memory: header() and then one
 * fields() list per entry, each turned into a line by line(). line() quotes every field through
 * field() and ends with CR LF. The text is encoded as UTF-8 and handed to the device in a single
 * write.
 */
#include "journalcsv.h"

#include <QDateTime>
#include <QIODevice>
#include <QStringList>

// Each quote is doubled and the whole text wrapped in quotes. For example, say "hi" becomes "say
// ""hi""", and an empty text becomes two quotes.
QString JournalCsv::field(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString JournalCsv::line(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &text : fields)
        quoted.append(field(text));
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QStringList JournalCsv::header()
{
    return { QStringLiteral("time (UTC)"), QStringLiteral("kind"), QStringLiteral("source"), QStringLiteral("user"),
             QStringLiteral("host"), QStringLiteral("module serial"), QStringLiteral("module address"),
             QStringLiteral("channel"), QStringLiteral("quantity"), QStringLiteral("value"),
             QStringLiteral("previous value"), QStringLiteral("result"), QStringLiteral("text"),
             QStringLiteral("alarm id"), QStringLiteral("id") };
}

// The order must stay in step with header(). A null value or previous, and a channel below zero,
// give an empty field. Numbers keep nine significant digits: 0.1 prints as 0.1 and 1234567890 as
// 1.23456789e+09.
QStringList JournalCsv::fields(const JournalEntry &entry)
{
    const auto number = [](const QVariant &value) {
        return value.isNull() ? QString() : QString::number(value.toDouble(), 'g', 9);
    };
    return { QDateTime::fromMSecsSinceEpoch(entry.timeMs, Qt::UTC).toString(Qt::ISODateWithMs),
             JournalEntry::kindName(entry.kind), entry.source, entry.user, entry.host,
             QString::number(entry.serialNumber), entry.address,
             entry.channel >= 0 ? QString::number(entry.channel) : QString(), entry.quantity, number(entry.value),
             number(entry.previous), entry.result, entry.text, entry.alarmId, entry.id };
}

bool JournalCsv::write(QIODevice &device, const QList<JournalEntry> &entries)
{
    QByteArray data = line(header()).toUtf8();
    for (const JournalEntry &entry : entries)
        data += line(fields(entry)).toUtf8();
    // Counts as failed when write returns -1 or takes only part of the buffer.
    return device.write(data) == data.size();
}
