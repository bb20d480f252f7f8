#ifndef ORVO_SIM_FIRMWARELOADER_H
#define ORVO_SIM_FIRMWARELOADER_H

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

class NonVolatileMemory;

// The module's special mode: the command and status registers and the
// firmware-update handshake. Records (Motorola S-records as text) arrive in a
// window over the first channel blocks; a write pass collects them, a compare
// pass checks them against the flash or against what was just written, and
// "post flash" makes the written image the firmware.
class FirmwareLoader
{
public:
    enum class Pass { None, Write, Compare };
    enum class Outcome { None, Restart };

    // lengthEndsRecord: the 32-bit layout has no "line complete" command; a
    // record is complete when its own length says its last word has arrived.
    FirmwareLoader(NonVolatileMemory *memory, quint32 windowSize, bool lengthEndsRecord);

    void reset();           // power on
    void enter();           // the module has just entered special mode

    // A write of the command register; commands act only in special mode.
    Outcome writeCommand(quint32 command, bool active);
    quint32 command() const { return m_command; }
    quint32 status() const { return m_status; }

    quint32 windowSize() const { return quint32(m_window.size()); }
    quint16 readWindow(quint32 at) const;
    void writeWindow(quint32 at, quint16 datum);

private:
    void windowWritten(quint32 end);
    void processRecord();

    NonVolatileMemory *m_memory;
    bool m_lengthEndsRecord;
    quint32 m_command = 0;
    quint32 m_status = 0;
    QByteArray m_window;
    Pass m_pass = Pass::None;
    int m_compareIndex = 0;
    bool m_compareWithNew = false;
    QStringList m_newImage;     // records received in the current write pass
};

#endif // ORVO_SIM_FIRMWARELOADER_H
