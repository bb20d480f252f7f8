#ifndef IPV4VALIDATOR_H
#define IPV4VALIDATOR_H

#include <QValidator>

// Accepts a dotted IPv4 address as it is being typed: four parts of one to
// three decimal digits, each 0 to 255. Anything the address parser would read
// differently from what the operator sees (signs, blanks, tabs, non-ASCII
// digits) is rejected, not left for the parser to interpret.
class IpV4Validator : public QValidator
{
    Q_OBJECT

public:
    explicit IpV4Validator(QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
};

#endif // IPV4VALIDATOR_H
