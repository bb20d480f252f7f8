#ifndef CONTROLLERFATALERROR_H
#define CONTROLLERFATALERROR_H

#include <QString>

#include <functional>

// How a controller tells the operator about an error that ends the program.
// The core library has no widgets: the GUI installs a handler that shows a
// critical message box; until then the text goes to stderr. The caller
// terminates the program after report() returns.
class ControllerFatalError
{
public:
    using Handler = std::function<void(const QString &title, const QString &text)>;

    static void setHandler(Handler handler);
    static void report(const QString &title, const QString &text);
};

#endif // CONTROLLERFATALERROR_H
