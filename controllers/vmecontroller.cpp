/*
 * Default base answers: a generic controller name and an empty module list.
 */
#include "vmecontroller.h"

QString VmeController::name()
{
    return QStringLiteral("VmeController");
}

QStringList VmeController::moduleList()
{
    return QStringList();
}
