/*
 * Serves word-wide bus cycles through the RegisterMap and a RegisterFile. Each cycle is looked up
 * as a slot and reported to noteCycle. A 16-bit register passes straight through. A two-word
 * register is joined through the read and write latches. reset drops all three pending offsets but
 * keeps the split count.
 */
#include "registerdecoder.h"

void RegisterDecoder::noteCycle(bool write, quint32 offset, const RegisterSlot *slot)
{
    // A split is counted when a high half is pending and this cycle is not its low half, in the
    // same direction, two bytes on. For example, a high-word read at 0x14 followed by anything but
    // a read at 0x16 counts.
    const bool isLowHalf = slot && slot->width != RegWidth::Bits16 && slot->lowHalf;
    if (m_pendingHighOffset >= 0
            && !(isLowHalf && write == m_pendingHighWrite && qint64(offset) == m_pendingHighOffset + 2))
        ++m_splitAccesses;
    const bool isHighHalf = slot && slot->width != RegWidth::Bits16 && !slot->lowHalf;
    m_pendingHighOffset = isHighHalf ? qint64(offset) : -1;
    m_pendingHighWrite = write;
}

quint16 RegisterDecoder::read(quint32 offset, RegisterFile *registers)
{
    const RegisterSlot *slot = m_map->slotAt(offset);
    noteCycle(false, offset, slot);
    quint32 value = 0;
    if (!slot) {
        value = 0;
    } else if (slot->width == RegWidth::Bits16) {
        value = registers->readRegister(slot->reg, slot->index) & 0xFFFF;
    } else if (!slot->lowHalf) {
        m_readLatch = registers->readRegister(slot->reg, slot->index);
        m_readLatchOffset = offset;
        return quint16(m_readLatch >> 16);
    } else {
        // The latch serves only a low-half read that directly follows its own high half, since
        // every other read and every write clear the latched offset first.
        value = m_readLatchOffset == qint64(offset) - 2 ? m_readLatch : registers->readRegister(slot->reg, slot->index);
        value &= 0xFFFF;
    }
    m_readLatchOffset = -1;
    return quint16(value);
}

bool RegisterDecoder::write(quint32 offset, quint16 datum, RegisterFile *registers)
{
    m_readLatchOffset = -1;
    const RegisterSlot *slot = m_map->slotAt(offset);
    noteCycle(true, offset, slot);
    if (!slot)
        return false;
    if (slot->width == RegWidth::Bits16) {
        registers->writeRegister(slot->reg, slot->index, datum);
    } else if (!slot->lowHalf) {
        m_writeLatchOffset = offset;
        m_writeLatchHigh = datum;
        return false;
    } else {
        const quint32 high = m_writeLatchOffset == qint64(offset) - 2
                ? m_writeLatchHigh : registers->readRegister(slot->reg, slot->index) >> 16;
        registers->writeRegister(slot->reg, slot->index, (high << 16) | datum);
    }
    m_writeLatchOffset = -1;
    return true;
}

void RegisterDecoder::reset()
{
    m_readLatchOffset = -1;
    m_writeLatchOffset = -1;
    m_pendingHighOffset = -1;
}
