#ifndef JOURNALCSV_H
#define JOURNALCSV_H

#include "journalentry.h"

#include <QList>
#include <QString>

class QIODevice;

// Journal rows as comma-separated values (RFC 4180): a header line, then
// one line per entry; every field in double quotes, a quote inside doubled,
// lines ended by CR LF, so that a text with a comma, a quote or a line break
// stays one field.
namespace JournalCsv {

QString field(const QString &text);
QString line(const QStringList &fields);
QStringList header();
QStringList fields(const JournalEntry &entry);
// False when the device could not take every byte.
bool write(QIODevice &device, const QList<JournalEntry> &entries);

} // namespace JournalCsv

#endif // JOURNALCSV_H
