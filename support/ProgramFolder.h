#pragma once

#include <QString>

// The folder of the program's shipped files ("ps", "Samples", ...), without a trailing "/", for
// an executable in `executableFolder`: that folder itself when the files sit beside the
// executable, as in the build tree, else "../share/quorvane" from it, as after an install.
QString ProgramFolderFor(const QString &executableFolder);
