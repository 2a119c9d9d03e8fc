#include "Settings.h"

#include "Failure.h"
#include "PathHelpers.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
const QString Group = QStringLiteral("Quorvane/");
}

SettingsStore::SettingsStore(const QString &filePath)
    : store(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::DefaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Marendt.conf");
}

QString SettingsStore::ReadSetting(const QString &key, const QString &defaultValue) const
{
    return store->value(Group + key, defaultValue).toString();
}

void SettingsStore::WriteSetting(const QString &key, const QString &value)
{
    store->setValue(Group + key, value);
    store->sync();
    if (store->status() != QSettings::NoError)
        throw Failure(
            Failure::PathFileAccessError,
            QStringLiteral("The settings file %1 cannot be written.").arg(store->fileName()));
}

QString DesktopFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        throw Failure(5, QStringLiteral("Invalid procedure call or argument"));
    return CleanPath(desktop + QLatin1Char('/'));
}

long long NumberFromSetting(const QString &text)
{
    static const QRegularExpression leadingNumber(
        QStringLiteral(R"(^\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?))"));
    const QRegularExpressionMatch match = leadingNumber.match(text);
    if (!match.hasMatch())
        return 0;
    const double value = match.captured(1).toDouble();
    // The default rounding mode rounds halves to the even neighbour.
    const double rounded = std::nearbyint(value);
    constexpr double limit = double(std::numeric_limits<int>::max());
    return static_cast<long long>(std::clamp(rounded, -limit, limit));
}

bool BooleanFromSetting(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    const double number = trimmed.toDouble(&isNumber);
    if (!isNumber)
        throw Failure(Failure::TypeMismatch, QStringLiteral("Type mismatch"));
    return number != 0;
}

QString SettingFromBoolean(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
