/*
 * Talks to the simulator through a SimClient, where every request is a control command whose
 * arguments are joined by newlines. Register reads and the journal take are text exchanges built
 * on that command. read sends "read" with base and offset in hex and parses a hexadecimal word
 * from the reply, and read32 is two such reads. takeJournal fetches and clears the journal in one
 * command and hands its text to parseJournal, which turns each line into a BusWrite.
 */
#include "cratelink.h"

#include "simclient.h"

namespace OperatorSafety {

namespace {

// Accepts only text with a leading "0x"; anything else stores 0 and returns false, and so does
// "0x" with no digits after it.
bool parseHex(const QString &text, quint32 *value)
{
    bool ok = false;
    *value = text.startsWith(QLatin1String("0x")) ? text.mid(2).toUInt(&ok, 16) : 0;
    return ok;
}

} // namespace

CrateLink::CrateLink(const QString &socketPath)
    : m_client(std::make_unique<SimClient>(socketPath.toStdString()))
{
}

CrateLink::~CrateLink() = default;

// The reply text is handed back even when the request fails, so callers can quote it. Success
// needs both a completed exchange and the Ok code; code starts at -1, so it is not Ok unless
// transact sets it.
bool CrateLink::control(const QStringList &arguments, QString *reply)
{
    int32_t code = -1;
    std::string answer;
    const bool reached = m_client->transact(SimProtocol::OpControl, arguments.join(QLatin1Char('\n')).toStdString(),
                                            &code, &answer);
    if (reply)
        *reply = QString::fromStdString(answer);
    return reached && code == SimProtocol::Ok;
}

bool CrateLink::read(quint32 base, quint32 offset, quint16 *value)
{
    QString reply;
    quint32 word = 0;
    if (!control({ QStringLiteral("read"), QStringLiteral("0x%1").arg(base, 0, 16),
                   QStringLiteral("0x%1").arg(offset, 0, 16) }, &reply)
            || !parseHex(reply.trimmed(), &word))
        return false;
    *value = quint16(word);
    return true;
}

// The two halves are separate requests, so the value is not one snapshot. A high word of 0x1234
// and a low word of 0x5678 give 0x12345678, and either read failing fails the whole.
bool CrateLink::read32(quint32 base, quint32 offset, quint32 *value)
{
    quint16 high = 0;
    quint16 low = 0;
    if (!read(base, offset, &high) || !read(base, offset + 2, &low))
        return false;
    *value = (quint32(high) << 16) | low;
    return true;
}

QList<BusWrite> CrateLink::takeJournal(QStringList *problems)
{
    QString text;
    if (!control({ QStringLiteral("journal"), QStringLiteral("clear") }, &text)) {
        problems->append(QStringLiteral("the simulator gave no journal: %1").arg(text));
        return {};
    }
    return parseJournal(text, problems);
}

// Each non-empty line is split on single spaces into six fields: the second is the source, then
// the base or "none", the offset, a value that must fit 16 bits, and "ok" or "bus-error". The
// first field is not read. A line starting with '#' is reported as lost writes and dropped.
QList<BusWrite> parseJournal(const QString &text, QStringList *problems)
{
    QList<BusWrite> writes;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#'))) {
            problems->append(QStringLiteral("the journal lost writes: %1").arg(line));
            continue;
        }
        const QStringList words = line.split(QLatin1Char(' '));
        BusWrite write;
        write.line = line;
        write.source = words.value(1);
        quint32 base = 0;
        quint32 value = 0;
        const bool busWrite = words.size() == 6 && (words.at(2) == QLatin1String("none") || parseHex(words.at(2), &base))
                && parseHex(words.at(3), &write.offset) && parseHex(words.at(4), &value) && value <= 0xFFFF
                && (words.at(5) == QLatin1String("ok") || words.at(5) == QLatin1String("bus-error"));
        if (!busWrite) {
            // A named write (OPC, MPOD) has no place on this crate's bus: the checker names it too.
            write.base = -2;
            writes.append(write);
            continue;
        }
        // A base of "none" becomes -1. Fields "0x8000 0x0062 0x0008 ok" give base 0x8000, offset
        // 0x62, value 8 and answered true.
        write.base = words.at(2) == QLatin1String("none") ? -1 : qint32(base);
        write.value = quint16(value);
        write.answered = words.at(5) == QLatin1String("ok");
        writes.append(write);
    }
    return writes;
}

} // namespace OperatorSafety
