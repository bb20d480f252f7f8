#include "decimalvalue.h"

#include <QLocale>
#include <QString>
#include <QtMath>

#include <charconv>
#include <cstdlib>
#include <limits>

double decimalValue(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

bool operatorNumber(const QString &text, const QLocale &locale, double *value)
{
    QString number = text.trimmed();
    // The text becomes C notation: a comma locale's "1500,5" reads as
    // 1500.5, and a point stays a decimal point in every locale.
    const QString decimalPoint = locale.decimalPoint();
    if (decimalPoint != QLatin1String("."))
        number.replace(decimalPoint, QLatin1String("."));
    const QString negativeSign = locale.negativeSign();
    if (negativeSign != QLatin1String("-"))
        number.replace(negativeSign, QLatin1String("-"));
    const QString positiveSign = locale.positiveSign();
    if (positiveSign != QLatin1String("+"))
        number.replace(positiveSign, QLatin1String("+"));

    // QString's conversion is the C locale's and takes no group separators.
    bool ok = false;
    const double parsed = number.toDouble(&ok);
    if (!ok || !qIsFinite(parsed) || qAbs(parsed) > double(std::numeric_limits<float>::max()))
        return false;
    *value = parsed;
    return true;
}
