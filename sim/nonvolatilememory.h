#ifndef ORVO_SIM_NONVOLATILEMEMORY_H
#define ORVO_SIM_NONVOLATILEMEMORY_H

#include "flashimage.h"
#include "modulesettings.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// A module's non-volatile memory: the saved set values, the programmed base
// address and the program flash of the module's controller, kept in one file of the state folder so
// that a simulated power cycle behaves like a real one.
//
// A store is all or nothing: the file is replaced only when the new contents
// reached the disk, and the memory holds what the file holds. A store that
// fails leaves the previous file and the previous contents, and is reported.
class NonVolatileMemory
{
public:
    // Where problems of every module's memory are reported (the simulator
    // sends them to its error output).
    using Reporter = std::function<void(const QString &)>;
    static void setReporter(Reporter reporter);

    // What the hardware can hold, to check a file against.
    struct Limits
    {
        quint32 windowSize = 0x400;     // a base address is a multiple of it
        quint32 wordMask = 0xFFFF;      // 16-bit or 32-bit registers
        ModuleSettings factory;         // settings as the module left the factory, with its nominal values
    };

    NonVolatileMemory(const QString &file, quint32 serialNumber);

    // Reads the file. A missing file is a blank memory: the factory base
    // address, no saved settings, an erased flash. A file that cannot be
    // read or holds values the hardware could not have stored reads as a
    // blank memory, with error() saying why.
    void load(quint16 factoryBaseAddress, const Limits &limits);

    // Stores these contents; false (nothing changed, error() says why) when the file could not be written.
    bool storeSettings(const ModuleSettings &settings);
    bool storeBaseAddress(quint16 address);
    bool storeFlash(const FlashImage &flash);

    QString file() const { return m_file; }
    // Last error (empty when fine).
    QString error() const { return m_error; }
    // A problem found outside the file (for example a base address that
    // another module uses); reported like a file problem.
    void noteProblem(const QString &problem);

    quint16 baseAddress() const { return m_contents.baseAddress; }
    bool hasSettings() const { return m_contents.hasSettings; }
    const ModuleSettings &settings() const { return m_contents.settings; }
    const FlashImage &flash() const { return m_contents.flash; }

    // Uses the factory base address from now on (the stored one is refused).
    void useFactoryBaseAddress(quint16 address) { m_contents.baseAddress = address; }

private:
    struct Contents
    {
        quint16 baseAddress = 0;
        bool hasSettings = false;
        ModuleSettings settings;
        FlashImage flash;
    };

    bool store(const Contents &contents);
    QByteArray toJson(const Contents &contents) const;
    static QJsonObject settingsToJson(const ModuleSettings &settings);
    void setError(const QString &error);

    QString m_file;
    quint32 m_serialNumber;
    QString m_error;
    Contents m_contents;
};

#endif // ORVO_SIM_NONVOLATILEMEMORY_H
