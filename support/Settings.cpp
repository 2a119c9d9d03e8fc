/*
 * Wraps a QSettings INI file for the program's settings and places every key under the Quorvane
 * group. A read falls back to the setting's default function only when nothing is stored. Each
 * write is synced at once, and an access error goes to the write-failure handler or is thrown.
 * Free functions derive the default output folder and convert stored text to numbers and Booleans.
 */
#include "Settings.h"

#include "Failure.h"
#include "FileHelpers.h"
#include "PathHelpers.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The trailing "/" makes QSettings put each key in section [Quorvane].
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

QString SettingsStore::ReadSetting(const SettingEntry &setting) const
{
    if (std::optional<QString> stored = StoredValue(setting))
        return *stored;
    // Worked out only when needed: there may be no desktop folder to name.
    return setting.defaultValue();
}

std::optional<QString> SettingsStore::StoredValue(const SettingEntry &setting) const
{
    const QVariant value = store->value(Group + setting.key);
    // An invalid QVariant means the key is absent, which is distinct from a stored empty text.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void SettingsStore::WriteSetting(const SettingEntry &setting, const QString &value)
{
    store->setValue(Group + setting.key, value);
    store->sync();
    QSettings::Status status = store->status();
    if (status == QSettings::FormatError) {
        // QSettings keeps the first error it met, so a file it could not parse on reading would
        // make this and every later write look failed. A fresh reader of the file tells.
        store = std::make_unique<QSettings>(store->fileName(), QSettings::IniFormat);
        status = store->status();
    }
    // Only an access error is reported; any other status counts as written.
    if (status != QSettings::AccessError)
        return;
    const Failure failure(
        Failure::PathFileAccessError,
        QStringLiteral("The settings file %1 cannot be written.").arg(store->fileName()));
    if (!writeFailureHandler)
        throw failure;
    writeFailureHandler(failure);
}

QString DesktopFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Servers and minimal installs often have no desktop folder.
    if (!IsFolder(folder))
        folder = QDir::homePath();
    if (!IsFolder(folder))
        throw Failure(5, QStringLiteral("Invalid procedure call or argument"));
    // Example: "/home/u/Desktop" becomes "/home/u/Desktop/"; a location already ending in "/"
    // would be doubled, and CleanPath collapses it.
    return CleanPath(folder + QLatin1Char('/'));
}

long long NumberFromSetting(const QString &text)
{
    // After leading blanks, the pattern takes an optional sign, then digits with an optional
    // fraction or a bare ".5"-style fraction, then an optional exponent; any trailing text is
    // ignored.
    static const QRegularExpression leadingNumber(
        QStringLiteral(R"(^\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?))"));
    const QRegularExpressionMatch match = leadingNumber.match(text);
    if (!match.hasMatch())
        return 0;
    const double value = match.captured(1).toDouble();
    // The default rounding mode rounds halves to the even neighbour.
    const double rounded = std::nearbyint(value);
    constexpr double limit = double(std::numeric_limits<int>::max());
    // Examples: " 2.5px" gives 2, "3.5" gives 4, "1e12" is clamped to 2147483647 and "abc" gives
    // 0.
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
