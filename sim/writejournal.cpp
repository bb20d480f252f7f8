/*
 * Keeps a bounded record of writes and renders it as text. busWrite and namedWrite build entries
 * that append stores in a deque; once capacity is reached, append drops the oldest entry and
 * counts it. render turns the entries into lines with times relative to the start and can stop at
 * a byte limit, and listing can then remove the entries it showed.
 */
#include "writejournal.h"

#include <cstddef>
#include <utility>

namespace {

// busWrite turns any negative base into -1, so a bus write never takes this marker value.
constexpr qint32 NamedWrite = -2;

QString hex(quint32 value)
{
    // 0x66 gives "0x0066"; the width is only a minimum, so 0x12345 gives "0x12345".
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString sourceName(WriteJournal::Source source)
{
    switch (source) {
    case WriteJournal::Source::Bridge:
        return QStringLiteral("bridge");
    case WriteJournal::Source::ControlTool:
        return QStringLiteral("simctl");
    case WriteJournal::Source::OpcClient:
        return QStringLiteral("opc");
    case WriteJournal::Source::MpodClient:
        return QStringLiteral("mpod");
    }
    return QString();
}

} // namespace

// A capacity of 0 or less still keeps one write.
WriteJournal::WriteJournal(double start, int capacity)
    : m_start(start)
    , m_capacity(qMax(1, capacity))
{
}

void WriteJournal::busWrite(double now, Source source, qint32 base, quint32 offset, quint16 value, bool answered)
{
    append(Entry { now, source, answered, base < 0 ? -1 : base, offset, value, QString(), QString() });
}

void WriteJournal::namedWrite(double now, Source source, const QString &name, const QString &value, bool answered)
{
    append(Entry { now, source, answered, NamedWrite, 0, 0, name, value });
}

void WriteJournal::append(Entry entry)
{
    // With capacity 3 and 3 entries held, the fourth append drops the first and raises the dropped
    // count to 1.
    if (int(m_entries.size()) >= m_capacity) {
        m_entries.pop_front();
        ++m_dropped;
    }
    m_entries.push_back(std::move(entry));
}

void WriteJournal::clear()
{
    m_entries.clear();
    m_dropped = 0;
}

QString WriteJournal::line(const Entry &entry) const
{
    QString text = QString::number(entry.time - m_start, 'f', 6) + QLatin1Char(' ') + sourceName(entry.source)
            + QLatin1Char(' ');
    if (entry.base == NamedWrite)
        text += entry.name + QStringLiteral(" = ") + entry.text;
    else
        text += (entry.base < 0 ? QStringLiteral("none") : hex(quint32(entry.base))) + QLatin1Char(' ')
                + hex(entry.offset) + QLatin1Char(' ') + hex(entry.value);
    text += entry.answered ? QStringLiteral(" ok\n")
            : entry.base == NamedWrite ? QStringLiteral(" refused\n")
                                       : QStringLiteral(" bus-error\n");
    return text;
}

QString WriteJournal::text() const
{
    size_t listed = 0;
    return render(-1, &listed);
}

QString WriteJournal::listing(int maximumBytes, bool take)
{
    size_t listed = 0;
    const QString text = render(maximumBytes, &listed);
    if (take) {
        m_entries.erase(m_entries.begin(), m_entries.begin() + std::ptrdiff_t(listed));
        // The note about dropped writes has been shown, so the count starts again.
        m_dropped = 0;
    }
    return text;
}

QString WriteJournal::render(qint64 maximumBytes, size_t *listed) const
{
    // Room for the two comment lines.
    const qint64 room = maximumBytes < 0 ? -1 : qMax<qint64>(0, maximumBytes - 200);
    QString text;
    if (m_dropped > 0)
        text += QStringLiteral("# %1 older writes dropped (the journal keeps the last %2)\n")
                        .arg(m_dropped).arg(m_capacity);
    qint64 bytes = text.size();
    *listed = 0;
    for (const Entry &entry : m_entries) {
        const QString next = line(entry);
        const qint64 size = next.toUtf8().size();
        // Listing stops at the first line that does not fit, so the listed writes are always the
        // oldest ones, the ones that take removes.
        if (room >= 0 && bytes + size > room)
            break;
        text += next;
        bytes += size;
        ++*listed;
    }
    if (*listed < m_entries.size())
        text += QStringLiteral("# %1 newer writes did not fit: list again to see them\n")
                        .arg(qulonglong(m_entries.size() - *listed));
    return text;
}
