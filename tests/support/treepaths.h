#ifndef TREEPATHS_H
#define TREEPATHS_H

#include <QString>

// The folders of the build tree that a test or benchmark runs from, found at
// run time: the programs sit in <build>/bin, the stand-in libraries in
// <build>/lib, and configuring the tree writes the source folder into
// <build>/orvo-source-folder. No object holds an absolute path, so the same
// sources compile to the same objects in a clone in any folder (and come
// from the compiler cache there). Works before QCoreApplication exists.
namespace TreePaths {

// <build>/bin: the folder of the running executable.
QString binFolder();
// <build>/lib: the stand-in vendor libraries.
QString libFolder();
// The source folder of the tree.
QString sourceFolder();
// A file below the source folder, e.g. sourceFile("sim/crates/default.json").
QString sourceFile(const QString &relativePath);

} // namespace TreePaths

#endif // TREEPATHS_H
