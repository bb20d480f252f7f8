/*
 * Simulates a module's firmware-update controller. Commands written to it open a write pass or a
 * compare pass or start burning the flash, while the host writes S-record lines into a byte
 * window. A finished line is parsed and then either added to the new image or compared with the
 * flash or the new image, and the status register reports the result. Burning takes m_flashSeconds
 * of simulated time; advance must be called with the current time to end it and to carry out a
 * held-back command. Counters for ignored records, checksum faults and forced status reads inject
 * faults.
 */
#include "firmwareloader.h"

#include "nonvolatilememory.h"
#include "registerbits.h"

using namespace ModuleBits;

// The window holds windowSize bytes of one line; with lengthEndsRecord a record is processed once
// its length field says it is complete, otherwise only on a LineComplete command.
FirmwareLoader::FirmwareLoader(NonVolatileMemory *memory, quint32 windowSize, bool lengthEndsRecord)
    : m_memory(memory)
    , m_lengthEndsRecord(lengthEndsRecord)
    , m_window(int(windowSize), '\0')
{
}

void FirmwareLoader::reset(double)
{
    // What is not burnt yet is lost with the power; the faults are the
    // control tool's and stay.
    m_command = 0;
    m_status = 0;
    m_window.fill('\0');
    m_pass = Pass::None;
    m_written = false;
    m_newImage.clear();
    m_flashingUntil = -1;
    m_commandPending = false;
    m_hung = false;
}

// Enters special mode ready and with no pass open; the new image and any burn in progress are
// kept.
void FirmwareLoader::enter()
{
    m_command = 0;
    m_status = SpecialReady;
    m_pass = Pass::None;
    m_window.fill('\0');
}

void FirmwareLoader::advance(double now)
{
    // Acts only after the burn deadline; the held command runs with the current time, so a held
    // PostFlash starts a new burn from now.
    if (m_flashingUntil >= 0 && now >= m_flashingUntil) {
        finishFlashing();
        if (m_commandPending) {
            m_commandPending = false;
            act(m_pendingCommand, now);
        }
    }
}

void FirmwareLoader::finishFlashing()
{
    m_flashingUntil = -1;
    m_status = SpecialReady;
    // When the flash cannot be written the old image stays, and a compare
    // with the flash shows it; the new image stays for another try.
    if (m_written && m_memory->storeFlash(m_newImage)) {
        m_written = false;
        m_newImage.clear();
    }
}

quint32 FirmwareLoader::readStatus()
{
    // A forced code replaces the real status for a set number of reads, one read per call.
    if (m_forcedReads > 0) {
        --m_forcedReads;
        return m_forcedStatus;
    }
    return m_status;
}

void FirmwareLoader::forceStatus(quint32 code, int reads)
{
    m_forcedStatus = code;
    // A negative count becomes 0, which ends forcing.
    m_forcedReads = qMax(0, reads);
}

FirmwareLoader::Outcome FirmwareLoader::writeCommand(quint32 command, bool active, double now)
{
    // The command is stored even when inactive but acted on only when active; Restart is returned
    // to the caller and not handled here.
    m_command = command;
    if (!active)
        return Outcome::None;
    if (command == SpecialRestart)
        return Outcome::Restart;
    // While the flash is being burnt the controller takes no command; it
    // carries out the last one written when it is done.
    if (m_flashingUntil >= 0) {
        m_commandPending = true;
        m_pendingCommand = command;
        return Outcome::None;
    }
    act(command, now);
    return Outcome::None;
}

void FirmwareLoader::act(quint32 command, double now)
{
    switch (command) {
    case SpecialReceiveLine:
        // Reports ready with no pass open and waiting for a line inside one; the window is cleared
        // for the next line.
        m_status = m_pass == Pass::None ? SpecialReady : SpecialWaitingForLine;
        m_window.fill('\0');
        break;
    case SpecialLineComplete:
        // With lengthEndsRecord the record was already processed as its bytes arrived, so
        // LineComplete does nothing.
        if (!m_lengthEndsRecord)
            processRecord();
        break;
    case SpecialStartWrite:
        // A write pass starts an empty new image; m_written marks that there is an image to burn.
        m_pass = Pass::Write;
        m_written = true;
        m_newImage.clear();
        m_status = SpecialWaitingForLine;
        m_window.fill('\0');
        break;
    case SpecialCompareWithFlash:
    case SpecialCompareWithWritten:
        m_pass = Pass::Compare;
        m_compareWithWritten = command == SpecialCompareWithWritten;
        m_status = SpecialWaitingForLine;
        m_window.fill('\0');
        break;
    case SpecialPostFlash:
        m_pass = Pass::None;
        m_status = SpecialFlashing;
        // finishFlashing, called from advance once this deadline passes, stores the image.
        m_flashingUntil = now + m_flashSeconds;
        break;
    default:    // end special, sync, standby, live insertion, FPGA update, preparation
        m_pass = Pass::None;
        m_status = SpecialReady;
        break;
    }
}

quint16 FirmwareLoader::readWindow(quint32 at) const
{
    // Big-endian: the byte at at is the high half, and at + 1 must still lie within the window.
    return quint16((quint8(m_window.at(int(at))) << 8) | quint8(m_window.at(int(at) + 1)));
}

void FirmwareLoader::writeWindow(quint32 at, quint16 datum)
{
    // Window writes while burning are dropped.
    if (m_flashingUntil >= 0)
        return;
    m_window[int(at)] = char(datum >> 8);
    m_window[int(at) + 1] = char(datum & 0xFF);
    // Data arrives two bytes at a time; a write at offset 2 mod 4 completes a four-byte group, so
    // windowWritten learns that 4, 8, 12 and so on bytes have arrived.
    if (m_lengthEndsRecord && at % 4 == 2)
        windowWritten(at + 2);
}

void FirmwareLoader::windowWritten(quint32 end)
{
    // Needs an open pass, an S at the start and at least the type and count fields.
    if (m_pass == Pass::None || m_window.at(0) != 'S' || end < 4)
        return;
    bool ok = false;
    // Bytes 2..3 hold the count in hex: a count of 0x13 (19) makes a line of 4 + 38 = 42
    // characters, rounded up to the group end at 44.
    const int count = m_window.mid(2, 2).toInt(&ok, 16);
    const quint32 length = ok ? quint32(4 + 2 * count) : 4;
    if (end >= ((length + 3) / 4) * 4)
        processRecord();
}

void FirmwareLoader::processRecord()
{
    // Cuts the line to its counted length, or at the first zero byte when the count is unreadable
    // or longer than the window.
    QByteArray line = m_window;
    bool ok = false;
    const int count = line.mid(2, 2).toInt(&ok, 16);
    if (ok && 4 + 2 * count <= line.size())
        line.truncate(4 + 2 * count);
    else
        line.truncate(line.indexOf('\0') < 0 ? line.size() : line.indexOf('\0'));
    m_window.fill('\0');
    // A line outside a pass is dropped and reported as ready.
    if (m_pass == Pass::None) {
        m_status = SpecialReady;
        return;
    }
    if (m_ignoredRecords > 0) {
        // Lost on the way: the controller still waits for a line.
        --m_ignoredRecords;
        m_status = SpecialWaitingForLine;
        return;
    }
    SRecord record;
    // An injected checksum fault uses up one record and reports it the same way as a real parse
    // failure.
    if (m_checksumFaults > 0 || !SRecord::parse(line, &record)) {
        m_checksumFaults = qMax(0, m_checksumFaults - 1);
        m_status = SpecialChecksumError;
        return;
    }
    if (m_pass == Pass::Write) {
        // Only data records go into the new image; other record types are accepted without effect.
        if (record.isData())
            m_newImage.write(record.address, record.data);
        m_status = SpecialReady;
        return;
    }
    // Compares with the new image or the flash, as chosen by the compare command; non-data records
    // always compare equal.
    const FlashImage &reference = m_compareWithWritten ? m_newImage : m_memory->flash();
    m_status = !record.isData() || reference.holds(record.address, record.data) ? SpecialReady : SpecialCompareError;
}

bool FirmwareLoader::loadFlash(const FlashImage &image)
{
    // Stores an image directly, outside any pass; returns whether the memory took it.
    return m_memory->storeFlash(image);
}

const FlashImage &FirmwareLoader::flash() const
{
    return m_memory->flash();
}

QString FirmwareLoader::describe() const
{
    QString pass = m_pass == Pass::Write ? QStringLiteral("write")
            : m_pass == Pass::Compare ? (m_compareWithWritten ? QStringLiteral("compare with written")
                                                              : QStringLiteral("compare with flash"))
            : QStringLiteral("none");
    QString text = QStringLiteral("  firmware: pass %1, flash %2 bytes in %3 runs")
            .arg(pass).arg(m_memory->flash().byteCount()).arg(m_memory->flash().runCount());
    if (m_written)
        text += QStringLiteral(", new image %1 bytes").arg(m_newImage.byteCount());
    if (m_flashingUntil >= 0)
        text += QStringLiteral(", burning");
    // Faults are listed while any counter is nonzero; the forced status prints as two hex digits.
    if (m_checksumFaults || m_ignoredRecords || m_forcedReads)
        text += QStringLiteral(", faults: %1 checksum, %2 ignored, status 0x%3 for %4 reads")
                .arg(m_checksumFaults).arg(m_ignoredRecords).arg(m_forcedStatus, 2, 16, QLatin1Char('0'))
                .arg(m_forcedReads);
    if (m_hung)
        text += QStringLiteral(", hung");
    return text + QLatin1Char('\n');
}
