#ifndef OPERATORSAFETY_CRATELINK_H
#define OPERATORSAFETY_CRATELINK_H

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class SimClient;

namespace OperatorSafety {

// One line of the simulator's write journal.
struct BusWrite
{
    QString source;         // "bridge", "simctl", "opc", "mpod"
    qint32 base = -1;       // -1: no module at the address
    quint32 offset = 0;
    quint16 value = 0;
    bool answered = false;  // false: bus error
    QString line;           // as the journal printed it
};

// The test's own line to the simulator, beside the program's bridge: control
// commands, registers read as a second bus master (reads are not journalled)
// and the write journal, taken and emptied in one request so that no write
// falls between two takes.
class CrateLink
{
public:
    explicit CrateLink(const QString &socketPath);
    ~CrateLink();

    bool control(const QStringList &arguments, QString *reply = nullptr);
    // A word of a module's window; false on a bus error (pulled module).
    bool read(quint32 base, quint32 offset, quint16 *value);
    // Both words of a 32-bit register, high word first.
    bool read32(quint32 base, quint32 offset, quint32 *value);

    // The writes since the last take. Lines it cannot read, and a journal that
    // dropped writes, land in *problems.
    QList<BusWrite> takeJournal(QStringList *problems);

private:
    std::unique_ptr<SimClient> m_client;
};

// Parses the journal's text (exposed for the reader's own test).
QList<BusWrite> parseJournal(const QString &text, QStringList *problems);

} // namespace OperatorSafety

#endif // OPERATORSAFETY_CRATELINK_H
