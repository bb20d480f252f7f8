// The control tool's commands about a module's special mode and flash: look
// at the flash, load an image into it, and the faults of the update
// handshake (damaged and lost records, a status code held, a controller
// that stops answering, the time post flash takes).

#include "simcrate.h"

#include "simfiles.h"

namespace {

constexpr int MaximumCount = 1000000;
constexpr double MaximumFlashSeconds = 600;

bool parseCount(const QString &text, int *count)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < 0 || value > MaximumCount)
        return false;
    *count = int(value);
    return true;
}

QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

bool SimCrate::firmwareControl(const QStringList &arguments, double now, QString *reply)
{
    const QString command = arguments.value(0);
    const int count = arguments.size();
    auto refuse = [reply](const QString &why) {
        *reply = why;
        return false;
    };
    struct Form
    {
        const char *command;
        int arguments;
        const char *usage;
    };
    static const Form forms[] = {
        { "flash-show", 2, "flash-show BASE" },
        { "flash-load", 3, "flash-load BASE RECORDS" },
        { "flash-checksum", 3, "flash-checksum BASE N" },
        { "flash-ignore", 3, "flash-ignore BASE N" },
        { "flash-status", 4, "flash-status BASE CODE N" },
        { "flash-time", 3, "flash-time BASE SECONDS" },
        { "flash-hang", 3, "flash-hang BASE on|off" },
    };
    const Form *form = nullptr;
    for (const Form &candidate : forms)
        if (command == QLatin1String(candidate.command))
            form = &candidate;
    if (!form)
        return refuse(QStringLiteral("unknown command %1").arg(SimFiles::quoted(arguments.join(QLatin1Char(' ')))));
    if (count != form->arguments)
        return refuse(QStringLiteral("usage: %1").arg(QLatin1String(form->usage)));

    QString why;
    SimModule *module = moduleByBase(arguments.at(1), &why);
    if (!module)
        return refuse(why);
    module->advance(now);
    FirmwareLoader &loader = module->firmwareLoader();
    const QString base = hex(module->baseAddress());

    if (command == QLatin1String("flash-show")) {
        const FlashImage &flash = loader.flash();
        *reply = QStringLiteral("flash of the module at %1: %2 bytes in %3 runs\n")
                .arg(base).arg(flash.byteCount()).arg(flash.runCount()) + flash.text();
        return true;
    }
    if (command == QLatin1String("flash-load")) {
        FlashImage image;
        const QList<QByteArray> records = arguments.at(2).toLatin1().simplified().split(' ');
        if (!FlashImage::fromRecords(records, &image, &why))
            return refuse(why);
        if (!loader.loadFlash(image))
            return refuse(QStringLiteral("the flash was not stored: %1").arg(module->storageError()));
        *reply = QStringLiteral("flash of the module at %1: %2 bytes in %3 runs loaded\n")
                .arg(base).arg(image.byteCount()).arg(image.runCount());
        return true;
    }
    if (command == QLatin1String("flash-checksum") || command == QLatin1String("flash-ignore")) {
        int records = 0;
        if (!parseCount(arguments.at(2), &records))
            return refuse(QStringLiteral("%1 is not a number of records").arg(SimFiles::quoted(arguments.at(2))));
        if (command == QLatin1String("flash-checksum")) {
            loader.failNextRecords(records);
            *reply = QStringLiteral("the module at %1 reports a checksum error for the next %2 records\n")
                    .arg(base).arg(records);
        } else {
            loader.ignoreNextRecords(records);
            *reply = QStringLiteral("the module at %1 ignores the next %2 records\n").arg(base).arg(records);
        }
        return true;
    }
    if (command == QLatin1String("flash-status")) {
        bool ok = false;
        const QString codeText = arguments.at(2);
        const quint32 code = codeText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                ? codeText.mid(2).toUInt(&ok, 16) : codeText.toUInt(&ok, 10);
        int reads = 0;
        if (!ok || code > 0xFFFF)
            return refuse(QStringLiteral("%1 is not a 16-bit status code").arg(SimFiles::quoted(codeText)));
        if (!parseCount(arguments.at(3), &reads))
            return refuse(QStringLiteral("%1 is not a number of reads").arg(SimFiles::quoted(arguments.at(3))));
        loader.forceStatus(code, reads);
        *reply = QStringLiteral("the special status of the module at %1 reads %2 for the next %3 reads\n")
                .arg(base, hex(code)).arg(reads);
        return true;
    }
    if (command == QLatin1String("flash-time")) {
        bool ok = false;
        const double seconds = arguments.at(2).toDouble(&ok);
        if (!ok || !(seconds >= 0) || seconds > MaximumFlashSeconds)
            return refuse(QStringLiteral("%1 is not a time of 0 to %2 seconds")
                                  .arg(SimFiles::quoted(arguments.at(2))).arg(MaximumFlashSeconds));
        loader.setFlashSeconds(seconds);
        *reply = QStringLiteral("post flash of the module at %1 takes %2 s\n").arg(base).arg(seconds);
        return true;
    }
    // flash-hang
    const QString state = arguments.at(2);
    if (state != QLatin1String("on") && state != QLatin1String("off"))
        return refuse(QStringLiteral("usage: %1").arg(QLatin1String(form->usage)));
    loader.setHung(state == QLatin1String("on"));
    *reply = state == QLatin1String("on")
            ? QStringLiteral("the module at %1 stops answering until it is released or restarted\n").arg(base)
            : QStringLiteral("the module at %1 answers again\n").arg(base);
    return true;
}
