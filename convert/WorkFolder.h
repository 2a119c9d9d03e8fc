#pragma once

#include <QString>

// A private work folder for one run (or one thread of a run): made by the program itself under
// `base`, mode 0700, with a name no one can predict, and removed whole when this object goes.
class WorkFolder
{
public:
    // Throws a Failure when the folder cannot be made.
    explicit WorkFolder(const QString &base);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    QString path() const { return folder; }
    QString filePath(const QString &name) const { return folder + QLatin1Char('/') + name; }

private:
    QString folder;
};
