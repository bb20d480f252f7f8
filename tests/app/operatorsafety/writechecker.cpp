/*
 * Records which bus writes an operator action may cause and checks a captured list of writes
 * against them. Each allow call adds one Allowed entry: module base, register name, channel, a
 * predicate on the raw 32-bit value, and report text. take consumes the first unused matching
 * entry, so one entry accounts for one write. unexpectedWrites names each captured write, joins
 * the two words of Long and Float registers, reports what no entry took, then appends the required
 * entries never used.
 */
#include "writechecker.h"

#include <cmath>
#include <cstring>

namespace OperatorSafety {

namespace {

// Floats cross units and the bus in single precision.
constexpr double RelativeTolerance = 1e-6;

// Zero-padded to at least four hex digits, e.g. 0x0068.
QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString where(quint32 base, const QString &name, int channel)
{
    return channel >= 0 ? QStringLiteral("%1 %2[%3]").arg(hex(base), name).arg(channel)
                        : QStringLiteral("%1 %2").arg(hex(base), name);
}

// Float registers print nine significant digits, enough to tell single-precision values apart;
// other widths print in hex.
QString shown(const Register &reg, quint32 raw)
{
    if (reg.width == Width::Float)
        return QString::number(double(floatFromWords(raw)), 'g', 9);
    return hex(raw);
}

} // namespace

// Reads the 32 bits, high word in the upper half, as a float; memcpy copies the bytes without an
// aliasing cast.
float floatFromWords(quint32 raw)
{
    float value = 0;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

void Expectation::allowValue(quint32 base, const QString &name, int channel, double value)
{
    // Passes a finite value within one millionth of the expected one, plus 1e-15 so an expected 0
    // still has a bound: 1000 accepts 999.999 to 1000.001.
    m_allowed.append(Allowed { base, name, channel, [value](quint32 raw) {
                                  const double written = double(floatFromWords(raw));
                                  return std::isfinite(written)
                                          && std::fabs(written - value) <= RelativeTolerance * std::fabs(value) + 1e-15;
                              },
                               QStringLiteral("%1 = %2").arg(where(base, name, channel)).arg(value, 0, 'g', 9) });
}

void Expectation::allowWord(quint32 base, const QString &name, int channel, quint32 word)
{
    m_allowed.append(Allowed { base, name, channel, [word](quint32 raw) { return raw == word; },
                               QStringLiteral("%1 = %2").arg(where(base, name, channel), hex(word)) });
}

void Expectation::allowWordOrNothing(quint32 base, const QString &name, int channel, quint32 word)
{
    allowWord(base, name, channel, word);
    // Still consumes a matching write, but missing does not report it when none came.
    m_allowed.last().optional = true;
}

void Expectation::allowBits(quint32 base, const QString &name, int channel, quint32 before, quint32 mask, quint32 bits)
{
    // Only masked bits change: before 0x0009, mask 0x0008, bits 0 give 0x0001.
    const quint32 word = (before & ~mask) | (bits & mask);
    m_allowed.append(Allowed { base, name, channel, [word](quint32 raw) { return raw == word; },
                               QStringLiteral("%1 = %2 (was %3)").arg(where(base, name, channel), hex(word), hex(before)) });
}

QString Expectation::describe() const
{
    QStringList lines;
    for (const Allowed &allowed : m_allowed)
        lines << allowed.text;
    return lines.isEmpty() ? QStringLiteral("no write") : lines.join(QStringLiteral("; "));
}

bool Expectation::take(quint32 base, const Register &reg, quint32 raw)
{
    for (Allowed &allowed : m_allowed) {
        // A second identical write finds this entry used and fails unless another entry allows it.
        if (!allowed.used && allowed.base == base && allowed.name == reg.name && allowed.channel == reg.channel
                && allowed.accepts(raw)) {
            allowed.used = true;
            return true;
        }
    }
    return false;
}

bool Expectation::takeRefusedHalf(quint32 base, const Register &reg)
{
    for (Allowed &allowed : m_allowed) {
        // Value ignored: the module refused the first half, so no value was confirmed.
        if (!allowed.used && allowed.base == base && allowed.name == reg.name && allowed.channel == reg.channel) {
            allowed.used = true;
            return true;
        }
    }
    return false;
}

QStringList Expectation::missing() const
{
    QStringList lines;
    for (const Allowed &allowed : m_allowed)
        if (!allowed.used && !allowed.optional)
            lines << QStringLiteral("asked for, not written: %1").arg(allowed.text);
    return lines;
}

QStringList unexpectedWrites(const QList<BusWrite> &writes, const QList<CrateModule> &modules,
                             Expectation expectation)
{
    QStringList faults;
    for (int i = 0; i < writes.size(); ++i) {
        const BusWrite &write = writes.at(i);
        // Only writes the bridge made to a module (non-negative base) can be checked; anything
        // else is a fault.
        if (write.source != QLatin1String("bridge") || write.base < 0) {
            faults << QStringLiteral("not a bus write of the bridge to a module: %1").arg(write.line);
            continue;
        }
        const CrateModule *module = nullptr;
        for (const CrateModule &candidate : modules)
            if (candidate.base == quint32(write.base))
                module = &candidate;
        const Register reg = module ? registerAt(module->layout, module->channels, write.offset) : Register();
        if (!reg.valid) {
            faults << QStringLiteral("a write to no register: %1").arg(write.line);
            continue;
        }
        quint32 raw = write.value;
        if (reg.width != Width::Word) {
            // A two-word register counts only when this is its first word and the next captured
            // write, from the same source and base, is its second word two bytes on.
            const bool pairFollows = write.offset == reg.offset && i + 1 < writes.size()
                    && writes.at(i + 1).base == write.base && writes.at(i + 1).offset == reg.offset + 2
                    && writes.at(i + 1).source == write.source;
            if (!pairFollows) {
                // A refused first word explains the absent second one and may use up an entry for
                // that register whatever its value.
                if (!write.answered && write.offset == reg.offset
                        && expectation.takeRefusedHalf(quint32(write.base), reg))
                    continue;
                faults << QStringLiteral("one half of %1 written alone: %2")
                                  .arg(where(quint32(write.base), reg.name, reg.channel), write.line);
                continue;
            }
            // High word first, as the register map lays it out; the second half is then skipped.
            raw = (quint32(write.value) << 16) | writes.at(i + 1).value;
            ++i;
        }
        if (!expectation.take(quint32(write.base), reg, raw))
            faults << QStringLiteral("%1 = %2%3, not asked for")
                              .arg(where(quint32(write.base), reg.name, reg.channel), shown(reg, raw),
                                   write.answered ? QString() : QStringLiteral(" (bus error)"));
    }
    // Faults in write order, followed by required entries never written.
    return faults + expectation.missing();
}

} // namespace OperatorSafety
