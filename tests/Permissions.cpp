/*
 * Makes permission bits apply in a root test process. First it clears the capabilities that
 * override file permissions, and only when the effective user is root. Then a probe file shows
 * whether a write to a read-only file is refused.
 */
#include "Permissions.h"

#include <QFile>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void DropPermissionOverride()
{
    // Version 3 of the header carries two 32-bit data words, and pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // If the capabilities cannot be read, nothing is dropped and the probe alone decides.
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    // CAP_TO_INDEX chooses the 32-bit word and CAP_TO_MASK the bit in it. Clearing the permitted
    // set as well as the effective one stops the capability from being raised again later.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        __user_cap_data_struct &word = data[CAP_TO_INDEX(capability)];
        const __u32 bit = CAP_TO_MASK(capability);
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
    }
    ::syscall(SYS_capset, &header, data);
}

// Root may write a file that nobody may write, so this tells whether the bits bind.
bool ReadOnlyFileBinds()
{
    QTemporaryDir folder;
    QFile probe(folder.filePath(QStringLiteral("probe")));
    // A probe that cannot be created counts as bits that do not bind.
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.setPermissions(QFile::ReadOwner);
    // True only when write access to the owner-read-only probe is refused.
    return ::access(QFile::encodeName(probe.fileName()).constData(), W_OK) != 0;
}

} // namespace

bool MakePermissionsBind()
{
    if (::geteuid() == 0)
        DropPermissionOverride();
    return ReadOnlyFileBinds();
}
