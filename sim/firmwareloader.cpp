#include "firmwareloader.h"

#include "nonvolatilememory.h"
#include "registerbits.h"

using namespace ModuleBits;

namespace {

// A Motorola S-record: 'S', type, byte count, then count bytes whose sum with
// the count is 0xFF modulo 256 (the last byte is the checksum).
bool validRecord(const QByteArray &line)
{
    if (line.size() < 4 || line.at(0) != 'S')
        return false;
    bool ok = false;
    const int count = line.mid(2, 2).toInt(&ok, 16);
    if (!ok || count < 1 || line.size() != 4 + 2 * count)
        return false;
    unsigned sum = count;
    for (int i = 0; i < count; ++i) {
        const int byte = line.mid(4 + 2 * i, 2).toInt(&ok, 16);
        if (!ok)
            return false;
        sum += unsigned(byte);
    }
    return (sum & 0xFF) == 0xFF;
}

} // namespace

FirmwareLoader::FirmwareLoader(NonVolatileMemory *memory, quint32 windowSize, bool lengthEndsRecord)
    : m_memory(memory)
    , m_lengthEndsRecord(lengthEndsRecord)
    , m_window(int(windowSize), '\0')
{
}

void FirmwareLoader::reset()
{
    m_command = 0;
    m_status = 0;
    m_window.fill('\0');
    m_pass = Pass::None;
    m_newImage.clear();
}

void FirmwareLoader::enter()
{
    m_status = SpecialReady;
    m_pass = Pass::None;
    m_window.fill('\0');
}

FirmwareLoader::Outcome FirmwareLoader::writeCommand(quint32 command, bool active)
{
    m_command = command;
    if (!active)
        return Outcome::None;
    switch (command) {
    case SpecialReceiveLine:
        m_status = m_pass == Pass::None ? SpecialReady : SpecialWaitingForLine;
        m_window.fill('\0');
        break;
    case SpecialLineComplete:
        processRecord();
        break;
    case SpecialStartWrite:
        m_pass = Pass::Write;
        m_newImage.clear();
        m_status = SpecialReady;
        break;
    case SpecialCompareWithFlash:
        m_pass = Pass::Compare;
        m_compareIndex = 0;
        m_compareWithNew = false;
        m_status = SpecialReady;
        break;
    case SpecialCompareWithWritten:
        m_pass = Pass::Compare;
        m_compareIndex = 0;
        m_compareWithNew = true;
        m_status = SpecialReady;
        break;
    case SpecialPostFlash:
        // When the flash cannot be written the old image stays, and a compare
        // with the flash shows it; the new image stays for another try.
        if (!m_newImage.isEmpty() && m_memory->storeFirmware(m_newImage))
            m_newImage.clear();
        m_pass = Pass::None;
        m_status = SpecialReady;
        break;
    case SpecialRestart:
        return Outcome::Restart;
    default:    // end special, sync, standby, live insertion, FPGA update, preparation
        m_pass = Pass::None;
        m_status = SpecialReady;
        break;
    }
    return Outcome::None;
}

quint16 FirmwareLoader::readWindow(quint32 at) const
{
    return quint16((quint8(m_window.at(int(at))) << 8) | quint8(m_window.at(int(at) + 1)));
}

void FirmwareLoader::writeWindow(quint32 at, quint16 datum)
{
    m_window[int(at)] = char(datum >> 8);
    m_window[int(at) + 1] = char(datum & 0xFF);
    if (m_lengthEndsRecord && at % 4 == 2)
        windowWritten(at + 2);
}

void FirmwareLoader::windowWritten(quint32 end)
{
    if (m_pass == Pass::None || m_window.at(0) != 'S' || end < 4)
        return;
    bool ok = false;
    const int count = m_window.mid(2, 2).toInt(&ok, 16);
    const quint32 length = ok ? quint32(4 + 2 * count) : 4;
    if (end >= ((length + 3) / 4) * 4)
        processRecord();
}

void FirmwareLoader::processRecord()
{
    QByteArray line = m_window;
    bool ok = false;
    const int count = line.mid(2, 2).toInt(&ok, 16);
    if (ok && 4 + 2 * count <= line.size())
        line.truncate(4 + 2 * count);
    else
        line.truncate(line.indexOf('\0') < 0 ? line.size() : line.indexOf('\0'));
    m_window.fill('\0');
    if (m_pass == Pass::None) {
        m_status = SpecialReady;
        return;
    }
    if (!validRecord(line)) {
        m_status = SpecialChecksumError;
        return;
    }
    const QString record = QString::fromLatin1(line);
    if (m_pass == Pass::Write) {
        m_newImage.append(record);
        m_status = SpecialReady;
        return;
    }
    const QStringList &reference = m_compareWithNew ? m_newImage : m_memory->firmware();
    if (m_compareIndex >= reference.size() || reference.at(m_compareIndex) != record) {
        m_status = SpecialCompareError;
        return;
    }
    ++m_compareIndex;
    m_status = SpecialReady;
}
