#ifndef ORVO_SIM_FIRMWARELOADER_H
#define ORVO_SIM_FIRMWARELOADER_H

#include "flashimage.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class NonVolatileMemory;

// The module's special mode: the command and status registers and the
// firmware-update handshake. Records (Motorola S-records as text) arrive in a
// window over the first channel blocks. A write pass collects the data
// records into a new image, a compare pass checks each data record against
// the flash (or against the image just written) by address and content, and
// "post flash" burns the new image into the flash, which takes a few seconds
// under a status of its own.
class FirmwareLoader
{
public:
    enum class Pass { None, Write, Compare };
    enum class Outcome { None, Restart };

    // Post flash takes this long unless the control tool sets another time.
    static constexpr double DefaultFlashSeconds = 3.0;

    // lengthEndsRecord: the 32-bit layout has no "line complete" command; a
    // record is complete when its own length says its last word has arrived.
    FirmwareLoader(NonVolatileMemory *memory, quint32 windowSize, bool lengthEndsRecord);

    void reset(double now);     // power on: a post flash in progress is lost
    void enter();               // the module has just entered special mode
    void advance(double now);   // completes a post flash whose time has come

    // A write of the command register; commands act only in special mode.
    Outcome writeCommand(quint32 command, bool active, double now);
    quint32 command() const { return m_command; }
    // The status register as a bus read sees it (a forced code counts the read).
    quint32 readStatus();
    // The status register without side effects (for the dump).
    quint32 status() const { return m_status; }
    bool flashing() const { return m_flashingUntil >= 0; }

    quint32 windowSize() const { return quint32(m_window.size()); }
    quint16 readWindow(quint32 at) const;
    void writeWindow(quint32 at, quint16 datum);

    // Faults and looks from the control tool.
    void failNextRecords(int records) { m_checksumFaults = qMax(0, records); }
    void ignoreNextRecords(int records) { m_ignoredRecords = qMax(0, records); }
    void forceStatus(quint32 code, int reads);
    void setFlashSeconds(double seconds) { m_flashSeconds = seconds; }
    // A hung controller answers no bus cycle until it is released or restarted.
    void setHung(bool hung) { m_hung = hung; }
    bool hung() const { return m_hung; }
    // Replaces the flash (and stores it); false when the memory could not be written.
    bool loadFlash(const FlashImage &image);
    const FlashImage &flash() const;
    QString describe() const;

private:
    void windowWritten(quint32 end);
    void processRecord();
    void act(quint32 command, double now);
    void finishFlashing();

    NonVolatileMemory *m_memory;
    bool m_lengthEndsRecord;
    quint32 m_command = 0;
    quint32 m_status = 0;
    QByteArray m_window;
    Pass m_pass = Pass::None;
    bool m_compareWithWritten = false;
    bool m_written = false;         // a write pass ran since the last post flash
    FlashImage m_newImage;          // data records of the write pass
    double m_flashSeconds = DefaultFlashSeconds;
    double m_flashingUntil = -1;
    bool m_commandPending = false;  // a command written while the flash was burning
    quint32 m_pendingCommand = 0;

    int m_checksumFaults = 0;
    int m_ignoredRecords = 0;
    quint32 m_forcedStatus = 0;
    int m_forcedReads = 0;
    bool m_hung = false;
};

#endif // ORVO_SIM_FIRMWARELOADER_H
