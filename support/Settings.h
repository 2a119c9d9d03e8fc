#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Failure;
class QSettings;

// One value of the settings store: its key in group [Quorvane] and what reading it gives while
// it was never written.
struct SettingEntry
{
    QString key;
    QString (*defaultValue)();
};

// The user's desktop folder with a trailing "/", or the home folder where there is no desktop
// folder: the default output folder. Throws a Failure when neither folder exists.
QString DesktopFolder();

// Every setting of the program with its default; the window, the sample record and the command
// line all read them from here.
namespace Setting {
inline const SettingEntry OutputFolder{QStringLiteral("Output Folder"), DesktopFolder};
inline const SettingEntry Quality{QStringLiteral("JPGQuality"),
                                  [] { return QStringLiteral("100"); }};
inline const SettingEntry Option1{QStringLiteral("Option1"), [] { return QStringLiteral("1"); }};
inline const SettingEntry Option2{QStringLiteral("Option2"), [] { return QStringLiteral("0"); }};
inline const SettingEntry LastFolderDot{QStringLiteral("LastFolderDot"), [] { return QString(); }};
inline const SettingEntry LastFolder{QStringLiteral("LastFolder"), [] { return QString(); }};
inline const SettingEntry Extension{QStringLiteral("Extension"),
                                    [] { return QStringLiteral("ps"); }};
inline const SettingEntry Snapshot{QStringLiteral("Snapshot"), [] { return QString(); }};
// Never written by the program.
inline const SettingEntry SnapshotKey{QStringLiteral("SnapshotKey"),
                                      [] { return QStringLiteral("vornelip"); }};
} // namespace Setting

// The per-user store of the user's choices: group [Quorvane] of Marendt.conf in the user's
// configuration folder. Every write reaches the file at once.
class SettingsStore
{
public:
    explicit SettingsStore(const QString &filePath = DefaultFilePath());
    ~SettingsStore();

    static QString DefaultFilePath();

    // The stored text, or the setting's default while it was never written.
    QString ReadSetting(const SettingEntry &setting) const;
    // The stored text; none while the setting was never written.
    std::optional<QString> StoredValue(const SettingEntry &setting) const;
    // A store that cannot be written is told to the handler, or thrown as a Failure while there
    // is none; the value is kept for the rest of the session either way.
    void WriteSetting(const SettingEntry &setting, const QString &value);
    void setWriteFailureHandler(std::function<void(const Failure &)> handler)
    {
        writeFailureHandler = std::move(handler);
    }

private:
    std::unique_ptr<QSettings> store;
    std::function<void(const Failure &)> writeFailureHandler;
};

// The leading numeric part of a stored text (0 when there is none), rounded to the nearest
// integer with ties to the even one.
long long NumberFromSetting(const QString &text);
// "True"/"False" in any letter case, or a number (0 is false). Anything else throws a Failure.
bool BooleanFromSetting(const QString &text);
// The stored form of a Boolean.
QString SettingFromBoolean(bool value);
