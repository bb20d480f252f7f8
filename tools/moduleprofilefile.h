#ifndef MODULEPROFILEFILE_H
#define MODULEPROFILEFILE_H

#include "moduleprofile.h"

#include <QString>
#include <QStringList>

// A profile file: INI text with a section "Module" and one section
// "Channel<n>" per channel, every value as text, voltages in volts and
// currents in amperes.
class ModuleProfileFile
{
public:
    static const char Suffix[];     // ".txt"

    // The name with the suffix appended, unless it ends with it already
    // (compared without regard to case).
    static QString withSuffix(const QString &fileName);

    // Writes the profile. The sections "Module" and "Channel<n>" the file
    // held before are replaced as a whole (so no channel of a larger, older
    // profile stays behind); anything else in the file stays. False, with
    // *error saying why, when the file could not be written.
    static bool write(const QString &fileName, const ModuleProfile &profile, QString *error);

    // What a file holds, looked at before it is read as a profile.
    struct Contents
    {
        // The file has a section "Module" or "Channel<n>" with a key of a
        // profile in it (random bytes or a plain note have none).
        bool holdsProfile = false;
        // One more than the highest channel section with a profile key.
        int channelCount = 0;
        // Why the file is not read at all: it is no regular file (a pipe would
        // hold the window until someone writes into it), or far larger than
        // any profile. Empty when it was read.
        QString refusal;
    };
    // A profile of the largest module is a few tens of kilobytes.
    static constexpr qint64 MaximumFileSize = 1024 * 1024;
    static Contents inspect(const QString &fileName);

    // Reads the profile for a module with this many channels (sections of
    // further channels are ignored). A missing key gives its default, a
    // value that does not convert (including nan and inf) gives 0.
    // *previewLines, when given, receives the preview of what was read: the
    // file's name, then one line per key in reading order, an empty line
    // before each channel.
    static ModuleProfile read(const QString &fileName, int channelCount, QStringList *previewLines = nullptr);
};

#endif // MODULEPROFILEFILE_H
