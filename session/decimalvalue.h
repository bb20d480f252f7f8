#ifndef DECIMALVALUE_H
#define DECIMALVALUE_H

class QLocale;
class QString;

// A float as the double with the same shortest decimal text, so that a
// register value of 1.2f reads 1.2 and not 1.2000000476837158.
double decimalValue(float value);

// A number as an operator types it in this locale: the locale's decimal
// separator or a point, the locale's signs or "-" and "+", an exponent, and
// no group separators. False for any other text, and for a value that is
// infinite, not a number or beyond the range of a float.
bool operatorNumber(const QString &text, const QLocale &locale, double *value);

#endif // DECIMALVALUE_H
