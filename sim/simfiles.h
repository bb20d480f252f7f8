#ifndef ORVO_SIM_SIMFILES_H
#define ORVO_SIM_SIMFILES_H

#include <QByteArray>
#include <QString>

// File handling shared by the crate files and the modules' state files.
namespace SimFiles {

enum class ReadResult { Read, Missing, Failed };

// Reads a regular file of at most maximumSize bytes. A FIFO, device or
// folder is refused without blocking; *error says why (one line).
ReadResult readRegularFile(const QString &path, qint64 maximumSize, QByteArray *contents, QString *error);

// Replaces the file with these contents, or leaves the previous file as it
// was: the contents go to a new file in the same folder, which is flushed to
// the disk and then renamed over the old one. Every write, the flush and the
// rename are checked; *error says what failed.
bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *error);

// Text from a file or a command line, quoted for a one-line message: control
// characters escaped, long text cut with "...".
QString quoted(const QString &text, int maximumLength = 64);

} // namespace SimFiles

#endif // ORVO_SIM_SIMFILES_H
