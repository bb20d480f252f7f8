#ifndef ACCESSCODES_H
#define ACCESSCODES_H

#include <QString>

// The service access codes. The settings keep only salted, stretched hashes
// of them (PBKDF2 with HMAC-SHA-256); without an entry the hash of the code
// the modules were delivered with applies. An entry in the older form, a
// bare SHA-256 hash, is still accepted and is stored salted once its code
// has been entered. An entered text is compared by its hash and neither kept
// nor logged.
namespace AccessCodes {

enum Code {
    SpecialMode,    // enables the special mode action
    CrateAddress,   // enables crate addressing and the fan speed
    Expert,         // enables fine adjustment
    AccessWord      // the start-up word that enables the special mode action
};

// Iterations of the key derivation for newly stored codes.
constexpr int Iterations = 20000;

bool matches(Code code, const QString &text);
// Stores a new code for this kind (salted and stretched); false when the
// settings could not be written.
bool store(Code code, const QString &text);

// The settings value for a code: "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt
// and hash in base64, with a fresh random salt.
QString saltedHash(const QString &text, int iterations = Iterations);

} // namespace AccessCodes

#endif // ACCESSCODES_H
