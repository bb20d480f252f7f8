/*
 * Checks a dotted IPv4 text while it is typed: any blank, more than four parts, or a part that is
 * too long, not made of ASCII digits or above 255 rejects the text at once.
 */
#include "ipv4validator.h"

#include <QStringList>

namespace {

bool isAsciiDigits(const QString &part)
{
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

IpV4Validator::IpV4Validator(QObject *parent)
    : QValidator(parent)
{
}

QValidator::State IpV4Validator::validate(QString &input, int &) const
{
    if (input.isEmpty())
        return Intermediate;
    for (const QChar c : input) {
        if (c.isSpace())
            return Invalid;
    }

    const QStringList parts = input.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() > 4)
        return Invalid;

    bool complete = parts.size() == 4;
    for (const QString &part : parts) {
        if (part.isEmpty()) {
            complete = false;
            continue;
        }
        if (part.size() > 3 || !isAsciiDigits(part) || part.toInt() > 255)
            return Invalid;
    }
    return complete ? Acceptable : Intermediate;
}
