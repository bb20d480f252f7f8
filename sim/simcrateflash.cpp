// The control tool's verbs about a module's special mode and flash: look
// at the flash, load an image into it, and the faults of the update
// handshake (damaged and lost records, a status code held, a controller
// that stops answering, the time post flash takes).

#include "simcrate.h"

#include "simfiles.h"
#include "simverbs.h"

namespace {

// Upper bound for the record and read counts of the flash verbs.
constexpr int MaximumCount = 1000000;
constexpr double MaximumFlashSeconds = 600;

// Accepts only plain decimal text from 0 to MaximumCount: "0x10", "-1" and "1000001" fail. *count
// is untouched on failure.
bool parseCount(const QString &text, int *count)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < 0 || value > MaximumCount)
        return false;
    *count = int(value);
    return true;
}

// Pads to at least four lowercase hex digits (0x20 gives "0x0020"); longer values are kept whole.
QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

// Built once, on first use. The last number of each row is the count of words after the verb: 1
// for flash-show, 3 for flash-status. flash-checksum and flash-ignore share spoilRecords, which
// tells them apart by the verb word.
const std::vector<SimVerbRow<SimCrate>> &SimCrate::flashTable()
{
    static const std::vector<SimVerbRow<SimCrate>> rows = {
        { { "flash-show", "flash-show BASE", "the module's flash: bytes by address", 1 }, &SimCrate::showFlash },
        { { "flash-load", "flash-load BASE FILE", "replace the flash by the data of an S-record file", 2 },
          &SimCrate::loadFlash },
        { { "flash-checksum", "flash-checksum BASE N",
            "the next N records are refused with a checksum error (0x92)", 2 }, &SimCrate::spoilRecords },
        { { "flash-ignore", "flash-ignore BASE N", "the next N records are lost: the module keeps waiting (0x81)", 2 },
          &SimCrate::spoilRecords },
        { { "flash-status", "flash-status BASE CODE N", "the special status reads CODE for the next N reads", 3 },
          &SimCrate::forceFlashStatus },
        { { "flash-time", "flash-time BASE SECONDS", "how long post flash takes (3 s; 0 to 600)", 2 },
          &SimCrate::flashTime },
        { { "flash-hang", "flash-hang BASE on|off", "the module stops answering (until off or a power cycle)", 2 },
          &SimCrate::hangFlash },
    };
    return rows;
}

// The module a flash verb names, brought up to the time of the verb.
SimModule *SimCrate::flashModule(const QStringList &arguments, double now, QString *reply)
{
    // moduleByBase puts the reason in *reply when no module matches. The module is advanced so the
    // verb sees and changes its state as of now.
    SimModule *module = moduleByBase(arguments.at(1), reply);
    if (module)
        module->advance(now);
    return module;
}

bool SimCrate::showFlash(const QStringList &arguments, double now, QString *reply)
{
    SimModule *module = flashModule(arguments, now, reply);
    if (!module)
        return false;
    const FlashImage &flash = module->firmwareLoader().flash();
    *reply = QStringLiteral("flash of the module at %1: %2 bytes in %3 runs\n")
            .arg(hex(module->baseAddress())).arg(flash.byteCount()).arg(flash.runCount()) + flash.text();
    return true;
}

// The records of the image arrive as one word, separated by blanks.
bool SimCrate::loadFlash(const QStringList &arguments, double now, QString *reply)
{
    SimModule *module = flashModule(arguments, now, reply);
    if (!module)
        return false;
    FlashImage image;
    // simplified() trims the text and collapses runs of blanks, so the split gives one record per
    // word.
    const QList<QByteArray> records = arguments.at(2).toLatin1().simplified().split(' ');
    // fromRecords explains a bad record in *reply; the module's flash is not touched then.
    if (!FlashImage::fromRecords(records, &image, reply))
        return false;
    // A failure here is a failed store; the module's storage error is given as the reason.
    if (!module->firmwareLoader().loadFlash(image)) {
        *reply = QStringLiteral("the flash was not stored: %1").arg(module->storageError());
        return false;
    }
    *reply = QStringLiteral("flash of the module at %1: %2 bytes in %3 runs loaded\n")
            .arg(hex(module->baseAddress())).arg(image.byteCount()).arg(image.runCount());
    return true;
}

// flash-checksum and flash-ignore: the next records are damaged or lost.
bool SimCrate::spoilRecords(const QStringList &arguments, double now, QString *reply)
{
    SimModule *module = flashModule(arguments, now, reply);
    if (!module)
        return false;
    int records = 0;
    // Zero is accepted.
    if (!parseCount(arguments.at(2), &records)) {
        *reply = QStringLiteral("%1 is not a number of records").arg(SimFiles::quoted(arguments.at(2)));
        return false;
    }
    FirmwareLoader &loader = module->firmwareLoader();
    const QString base = hex(module->baseAddress());
    // The verb word chooses the fault, because both verbs share this handler.
    if (arguments.at(0) == QLatin1String("flash-checksum")) {
        loader.failNextRecords(records);
        *reply = QStringLiteral("the module at %1 reports a checksum error for the next %2 records\n")
                .arg(base).arg(records);
    } else {
        loader.ignoreNextRecords(records);
        *reply = QStringLiteral("the module at %1 ignores the next %2 records\n").arg(base).arg(records);
    }
    return true;
}

bool SimCrate::forceFlashStatus(const QStringList &arguments, double now, QString *reply)
{
    SimModule *module = flashModule(arguments, now, reply);
    if (!module)
        return false;
    bool ok = false;
    const QString codeText = arguments.at(2);
    // A "0x" prefix (in either case) means hex, else decimal: "0x92" and "146" give the same code.
    // Anything above 0xFFFF is refused.
    const quint32 code = codeText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? codeText.mid(2).toUInt(&ok, 16) : codeText.toUInt(&ok, 10);
    int reads = 0;
    if (!ok || code > 0xFFFF) {
        *reply = QStringLiteral("%1 is not a 16-bit status code").arg(SimFiles::quoted(codeText));
        return false;
    }
    // The count is checked only after the code, so a bad code is the error reported first.
    if (!parseCount(arguments.at(3), &reads)) {
        *reply = QStringLiteral("%1 is not a number of reads").arg(SimFiles::quoted(arguments.at(3)));
        return false;
    }
    module->firmwareLoader().forceStatus(code, reads);
    *reply = QStringLiteral("the special status of the module at %1 reads %2 for the next %3 reads\n")
            .arg(hex(module->baseAddress()), hex(code)).arg(reads);
    return true;
}

bool SimCrate::flashTime(const QStringList &arguments, double now, QString *reply)
{
    SimModule *module = flashModule(arguments, now, reply);
    if (!module)
        return false;
    bool ok = false;
    const double seconds = arguments.at(2).toDouble(&ok);
    // The test is written as !(seconds >= 0) so that NaN fails as well; infinity fails the upper
    // bound.
    if (!ok || !(seconds >= 0) || seconds > MaximumFlashSeconds) {
        *reply = QStringLiteral("%1 is not a time of 0 to %2 seconds")
                .arg(SimFiles::quoted(arguments.at(2))).arg(MaximumFlashSeconds);
        return false;
    }
    module->firmwareLoader().setFlashSeconds(seconds);
    *reply = QStringLiteral("post flash of the module at %1 takes %2 s\n").arg(hex(module->baseAddress())).arg(seconds);
    return true;
}

bool SimCrate::hangFlash(const QStringList &arguments, double now, QString *reply)
{
    SimModule *module = flashModule(arguments, now, reply);
    if (!module)
        return false;
    const QString state = arguments.at(2);
    // Only the exact words on and off are accepted; anything else gets the verb's usage text.
    if (state != QLatin1String("on") && state != QLatin1String("off")) {
        *reply = simVerbUsage(arguments.at(0));
        return false;
    }
    const QString base = hex(module->baseAddress());
    // The hang lasts until flash-hang off or a power cycle.
    module->firmwareLoader().setHung(state == QLatin1String("on"));
    *reply = state == QLatin1String("on")
            ? QStringLiteral("the module at %1 stops answering until it is released or restarted\n").arg(base)
            : QStringLiteral("the module at %1 answers again\n").arg(base);
    return true;
}
