#include "TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>

void IsolateUserFolders()
{
    static QTemporaryDir root;
    const QString base = root.path();
    for (const char *name : {"home", "config", "tmp"})
        QDir(base).mkpath(QLatin1String(name));
    qputenv("HOME", (base + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
    qputenv("TMPDIR", (base + QStringLiteral("/tmp")).toUtf8());
}

QString DistFolder()
{
    return QStringLiteral(QUORVANE_DIST_DIR);
}

QString TestDataFolder()
{
    return QStringLiteral(QUORVANE_TEST_DATA_DIR);
}
