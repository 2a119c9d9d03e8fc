#pragma once

#include <QString>

#include <memory>

class QSettings;

// The keys of the settings store and their defaults, in one place.
namespace SettingKey {
inline const QString OutputFolder = QStringLiteral("Output Folder");
inline const QString Quality = QStringLiteral("JPGQuality");
inline const QString Option1 = QStringLiteral("Option1");
inline const QString Option2 = QStringLiteral("Option2");
inline const QString LastFolderDot = QStringLiteral("LastFolderDot");
inline const QString LastFolder = QStringLiteral("LastFolder");
inline const QString Extension = QStringLiteral("Extension");
inline const QString Snapshot = QStringLiteral("Snapshot");
inline const QString SnapshotKey = QStringLiteral("SnapshotKey");
} // namespace SettingKey

namespace SettingDefault {
inline const QString Quality = QStringLiteral("100");
inline const QString Option1 = QStringLiteral("1");
inline const QString Option2 = QStringLiteral("0");
inline const QString Extension = QStringLiteral("ps");
inline const QString SnapshotKey = QStringLiteral("vornelip");
} // namespace SettingDefault

// The per-user store of the user's choices: group [Quorvane] of Marendt.conf in the user's
// configuration folder. Every write reaches the file at once.
class SettingsStore
{
public:
    explicit SettingsStore(const QString &filePath = DefaultFilePath());
    ~SettingsStore();

    static QString DefaultFilePath();

    QString ReadSetting(const QString &key, const QString &defaultValue) const;
    // Throws a Failure when the store cannot be written.
    void WriteSetting(const QString &key, const QString &value);

private:
    std::unique_ptr<QSettings> store;
};

// The user's desktop folder with a trailing "/": the default output folder. Throws a Failure
// when the platform knows no desktop folder.
QString DesktopFolder();

// The leading numeric part of a stored text (0 when there is none), rounded to the nearest
// integer with ties to the even one.
long long NumberFromSetting(const QString &text);
// "True"/"False" in any letter case, or a number (0 is false). Anything else throws a Failure.
bool BooleanFromSetting(const QString &text);
// The stored form of a Boolean.
QString SettingFromBoolean(bool value);
