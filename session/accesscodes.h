#ifndef ACCESSCODES_H
#define ACCESSCODES_H

#include <QString>

// The service access codes. The settings keep only their SHA-256 hashes;
// without an entry the hash of the code the modules were delivered with
// applies. An entered text is compared by its hash and neither kept nor logged.
namespace AccessCodes {

enum Code {
    SpecialMode,    // enables the special mode action
    CrateAddress,   // enables crate addressing and the fan speed
    Expert,         // enables fine adjustment
    AccessWord      // the command-line word that enables the special mode action
};

bool matches(Code code, const QString &text);

} // namespace AccessCodes

#endif // ACCESSCODES_H
