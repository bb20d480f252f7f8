#ifndef ORVO_SIM_REGISTERDECODER_H
#define ORVO_SIM_REGISTERDECODER_H

#include "registermap.h"

#include <cstring>

// What the decoder reads and writes: whole registers.
class RegisterFile
{
public:
    virtual ~RegisterFile() = default;
    virtual quint32 readRegister(Reg reg, int index) = 0;
    virtual void writeRegister(Reg reg, int index, quint32 value) = 0;
};

// Turns D16 bus cycles into register accesses. A 32-bit or float register
// takes two cycles, high word first: reading the high word latches the whole
// register, so that a value read in two cycles never mixes two measurements;
// a written high word waits for the low word, so the register changes once.
class RegisterDecoder
{
public:
    explicit RegisterDecoder(const RegisterMap *map) : m_map(map) {}

    quint16 read(quint32 offset, RegisterFile *registers);
    // True when a register was written (not for the first half of a 32-bit write).
    bool write(quint32 offset, quint16 datum, RegisterFile *registers);

    void forgetReadLatch() { m_readLatchOffset = -1; }
    void reset();

    // A cycle that goes past the decoder (the firmware record window): it
    // still splits a 32-bit access begun before it.
    void otherCycle() { noteCycle(false, 0, nullptr); }

    // 32-bit accesses whose high word was not followed by the low word of
    // the same register in the same direction: another cycle came between
    // the two halves, so a value was torn or mixed. Kept over a reset.
    quint64 splitAccesses() const { return m_splitAccesses; }
    void clearSplitAccesses() { m_splitAccesses = 0; }

private:
    void noteCycle(bool write, quint32 offset, const RegisterSlot *slot);

    const RegisterMap *m_map;
    qint64 m_readLatchOffset = -1;
    quint32 m_readLatch = 0;
    qint64 m_writeLatchOffset = -1;
    quint16 m_writeLatchHigh = 0;
    // The high half of a 32-bit access waiting for its low half.
    qint64 m_pendingHighOffset = -1;
    bool m_pendingHighWrite = false;
    quint64 m_splitAccesses = 0;
};

// Floats cross the bus as their IEEE 754 single-precision bits.
inline quint32 floatToBits(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float bitsToFloat(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

#endif // ORVO_SIM_REGISTERDECODER_H
