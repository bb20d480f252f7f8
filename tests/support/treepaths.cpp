/*
 * Finds the build tree's folders from the running executable's path and reads the source folder
 * from a file written at configure time; any failure prints a message and ends the process with
 * status 1.
 */
#include "treepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::exit(1);
}

QString buildFolder()
{
    // canonicalFilePath resolves the ".." and any links, giving an empty string if the folder does
    // not exist.
    return QFileInfo(TreePaths::binFolder() + QStringLiteral("/..")).canonicalFilePath();
}

} // namespace

QString TreePaths::binFolder()
{
    // The link names the executable itself, also before QCoreApplication exists.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (executable.isEmpty())
        fail(QStringLiteral("cannot find the running executable (/proc/self/exe)"));
    return QFileInfo(executable).absolutePath();
}

QString TreePaths::libFolder()
{
    return buildFolder() + QStringLiteral("/lib");
}

QString TreePaths::sourceFolder()
{
    // Read once per process and cached; a failure ends the process on the first call.
    static const QString folder = [] {
        const QString name = buildFolder() + QStringLiteral("/orvo-source-folder");
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1 (written when the build tree is configured): %2")
                     .arg(name, file.errorString()));
        const QString path = QString::fromUtf8(file.readAll()).trimmed();
        if (path.isEmpty() || !QFileInfo(path).isDir())
            fail(QStringLiteral("%1 names no folder: \"%2\"").arg(name, path));
        return path;
    }();
    return folder;
}

QString TreePaths::sourceFile(const QString &relativePath)
{
    return QDir(sourceFolder()).filePath(relativePath);
}
