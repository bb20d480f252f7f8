#ifndef LIBRARYRESOLVE_H
#define LIBRARYRESOLVE_H

#include "controllerslogging.h"

#include <QLibrary>
#include <QtGlobal>

// Resolves one function of a bridge's vendor library and logs the address
// under the name of the field that keeps it ("vmeRead16 = 0x..."); a symbol
// the library lacks logs a null address.
template<typename Function>
Function resolveFunction(QLibrary &library, const char *symbol, const char *fieldName)
{
    Function function = reinterpret_cast<Function>(library.resolve(symbol));
    qCDebug(lcControllers, "%s = %p", fieldName, reinterpret_cast<void *>(function));
    return function;
}

#endif // LIBRARYRESOLVE_H
