#ifndef DECIMALVALUE_H
#define DECIMALVALUE_H

// A float as the double with the same shortest decimal text, so that a
// register value of 1.2f reads 1.2 and not 1.2000000476837158.
double decimalValue(float value);

#endif // DECIMALVALUE_H
