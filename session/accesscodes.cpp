/*
 * Checks entered service codes against hashes kept in the application settings, and stores new
 * ones. matches looks up the code's settings key. With no entry, it compares the bare SHA-256 of
 * the text with the built-in default. An empty entry refuses every text. A pbkdf2-sha256 entry is
 * recomputed with its own salt and iteration count. A bare-hash entry that matches is rewritten in
 * salted form through store, which gets a fresh 16-byte salt from saltedHash each time.
 */
#include "accesscodes.h"

#include "applicationsettings.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>

namespace AccessCodes {

namespace {

struct Entry
{
    const char *key;
    const char *defaultHash;    // SHA-256 of the delivered code
};

// Indexed by Code, so the rows must stay in the order of the enum.
const Entry entries[] = {
    { "SpecialModePasswordHash", "ed9e2c89d1b39719017c796320da36d71a55a6719079ccab5d8a9da28fbc7421" },
    { "CrateAddressPasswordHash", "162d185022b31e03d08a0bd4137883f5c261a56fc4a414d8b95061c89b328daf" },
    { "ExpertPasswordHash", "ee515b8cf1058388474faf2b692840e6e4b439152097ba95620135c0fae047e3" },
    { "AccessWordHash", "280f8bb8c43d532f389ef0e2a5321220b0782b065205dcdfcb8d8f02ed5115b9" },
};

const QLatin1String Scheme("pbkdf2-sha256");
constexpr int SaltBytes = 16;
// A stored entry that asks for more iterations than this is refused rather than computed.
constexpr int MaximumIterations = 10000000;

// PBKDF2 with HMAC-SHA-256, one block (32 bytes of key).
QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    mac.addData(salt);
    // PBKDF2 appends the block index, here 1 in big-endian form, to the salt for the first block;
    // with one block the key is 32 bytes, one SHA-256 result.
    mac.addData(QByteArray::fromHex("00000001"));
    QByteArray block = mac.result();
    QByteArray key = block;
    // Each round runs the previous block through the HMAC again and XORs the result into the key;
    // with iterations 1 the key is the first block alone.
    for (int i = 1; i < iterations; ++i) {
        mac.reset();
        mac.addData(block);
        block = mac.result();
        for (int b = 0; b < key.size(); ++b)
            key[b] = char(key.at(b) ^ block.at(b));
    }
    return key;
}

// Compares without stopping at the first difference.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // Empty inputs never match, so a stored hash that decodes to nothing accepts no text.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= char(a.at(i) ^ b.at(i));
    return difference == 0;
}

bool matchesSalted(const QString &stored, const QString &text)
{
    // Base64 never contains '$', so a well-formed entry splits into exactly four parts.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != Scheme)
        return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    if (!ok || iterations < 1 || iterations > MaximumIterations)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray hash = QByteArray::fromBase64(parts.at(3).toLatin1());
    // A hash that does not decode to the 32 bytes pbkdf2 returns fails on its length in sameBytes.
    return sameBytes(pbkdf2(text.toUtf8(), salt, iterations), hash);
}

bool matchesBare(const QString &stored, const QString &text)
{
    const QByteArray entered = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    // toHex gives lower-case hex, so the stored text is trimmed and lower-cased to let an
    // upper-case entry match too.
    return sameBytes(entered, stored.trimmed().toLatin1().toLower());
}

} // namespace

QString saltedHash(const QString &text, int iterations)
{
    QByteArray salt(SaltBytes, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray hash = pbkdf2(text.toUtf8(), salt, iterations);
    return QStringLiteral("%1$%2$%3$%4")
            .arg(Scheme)
            .arg(iterations)
            .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool matches(Code code, const QString &text)
{
    // code indexes the table directly and must be one of the four enum values.
    const Entry &entry = entries[code];
    const QSettings settings = ApplicationSettings::open();
    if (!settings.contains(QLatin1String(entry.key)))
        return matchesBare(QLatin1String(entry.defaultHash), text);
    // An empty entry turns the code off.
    const QString stored = settings.value(QLatin1String(entry.key)).toString().trimmed();
    if (stored.isEmpty())
        return false;
    if (stored.startsWith(Scheme + QLatin1Char('$')))
        return matchesSalted(stored, text);
    // An entry of the older, unsalted form: accepted, and stored salted from now on.
    if (!matchesBare(stored, text))
        return false;
    // A bare hash that matched is replaced by a salted one; the result of store is not checked, so
    // if the write fails the entry stays bare and is checked the same way next time.
    store(code, text);
    return true;
}

bool store(Code code, const QString &text)
{
    QSettings settings = ApplicationSettings::open();
    // saltedHash uses the default Iterations count here.
    settings.setValue(QLatin1String(entries[code].key), saltedHash(text));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace AccessCodes
