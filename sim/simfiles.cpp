/*
 * Shared file helpers: reading a file of bounded size that must be regular, replacing a file
 * atomically, and quoting text for one-line messages. The reader opens without blocking and checks
 * the type and size on the open descriptor before reading. The writer writes a temporary file next
 * to the target, flushes it, renames it over the target, and then flushes the folder. Each failure
 * is reported in *error as "path: reason" and leaves the previous file intact.
 */
#include "simfiles.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SimFiles {

namespace {

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

ReadResult readRegularFile(const QString &path, qint64 maximumSize, QByteArray *contents, QString *error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A missing file is not an error: Missing returns with *error untouched. Any other failure to
    // open is Failed.
    if (fd < 0) {
        const int number = errno;
        if (number == ENOENT)
            return ReadResult::Missing;
        *error = QStringLiteral("%1: %2").arg(path, systemError(number));
        return ReadResult::Failed;
    }
    struct stat info;
    // The checks use the open descriptor rather than the path, so the file checked is the one that
    // is read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("%1: not a regular file").arg(path);
        return ReadResult::Failed;
    }
    if (info.st_size > maximumSize) {
        ::close(fd);
        *error = QStringLiteral("%1: %2 bytes are more than the %3 such a file may have")
                .arg(path).arg(qint64(info.st_size)).arg(maximumSize);
        return ReadResult::Failed;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        // A read interrupted by a signal is retried.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int number = errno;
            ::close(fd);
            *error = QStringLiteral("%1: %2").arg(path, systemError(number));
            return ReadResult::Failed;
        }
        if (got == 0)
            break;
        bytes.append(buffer, int(got));
        if (bytes.size() > maximumSize) {
            ::close(fd);
            *error = QStringLiteral("%1: more than the %2 bytes such a file may have").arg(path).arg(maximumSize);
            return ReadResult::Failed;
        }
    }
    ::close(fd);
    *contents = bytes;
    return ReadResult::Read;
}

bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    // mkostemp replaces XXXXXX. Keeping the temporary file in the target's folder keeps the rename
    // on one file system.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, systemError(errno));
        return false;
    }
    // Closes and removes the temporary file; the target is left as it was.
    auto fail = [&](int number) {
        ::close(fd);
        ::unlink(temporary.constData());
        *error = QStringLiteral("%1: %2").arg(path, systemError(number));
        return false;
    };
    const char *data = contents.constData();
    size_t left = size_t(contents.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(errno);
        // A write of zero bytes would loop forever, so it is reported as a full disk.
        if (written == 0)
            return fail(ENOSPC);
        data += written;
        left -= size_t(written);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    // The descriptor is gone after close even on failure, so this path only removes the temporary
    // file instead of calling fail.
    if (::close(fd) != 0) {
        const int number = errno;
        ::unlink(temporary.constData());
        *error = QStringLiteral("%1: %2").arg(path, systemError(number));
        return false;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int number = errno;
        ::unlink(temporary.constData());
        *error = QStringLiteral("%1: %2").arg(path, systemError(number));
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int slash = target.lastIndexOf('/');
    // "state.json" gives ".", "/x" gives "/", and "a/b/x" gives "a/b".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The folder flush is best effort: its failure does not change the result, because the rename
    // has already happened.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

QString quoted(const QString &text, int maximumLength)
{
    QString result = QStringLiteral("\"");
    int shown = 0;
    for (const QChar c : text) {
        if (shown == maximumLength) {
            result += QStringLiteral("...");
            break;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            result += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                 || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph
                 || c.isSurrogate())
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            result += c;
        ++shown;
    }
    return result + QLatin1Char('"');
}

} // namespace SimFiles
