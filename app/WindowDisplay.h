#pragma once

#include <QString>
#include <QStringList>

// Why the window cannot be shown, as a line for the terminal: no display named, or an X display
// that cannot be reached (where Qt would abort). Empty when the window can be shown, or when Qt
// is to use a platform that it checks itself. `arguments` are the program's, Qt's options among
// them.
QString WindowDisplayProblem(const QStringList &arguments);
