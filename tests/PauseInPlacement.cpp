// Preloaded into the program (LD_PRELOAD), stops it with SIGSTOP right after a chosen step of
// placing pages, so that a test can kill or resume it at exactly that moment:
// QUORVANE_PAUSE_AFTER=temporary:N once the Nth temporary page file is made in the output folder,
// QUORVANE_PAUSE_AFTER=placed:N once the Nth page has taken its own name. Everything else passes
// through untouched.

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

const char *BaseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool IsTemporaryPage(const char *path)
{
    const char *name = BaseName(path);
    const std::size_t length = std::strlen(name);
    return std::strncmp(name, ".quorvane-", 10) == 0 &&
           !(length > 5 && std::strcmp(name + length - 5, ".lock") == 0);
}

void Step(const char *kind)
{
    static std::atomic<int> temporary{0};
    static std::atomic<int> placed{0};
    const int count = std::strcmp(kind, "temporary") == 0 ? ++temporary : ++placed;
    const char *wanted = std::getenv("QUORVANE_PAUSE_AFTER");
    const std::size_t kindLength = std::strlen(kind);
    if (wanted && std::strncmp(wanted, kind, kindLength) == 0 && wanted[kindLength] == ':' &&
        std::atoi(wanted + kindLength + 1) == count)
        std::raise(SIGSTOP);
}

template <typename Function> Function Next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int OpenCounted(const char *real, const char *path, int flags, mode_t mode)
{
    const int fd = Next<int (*)(const char *, int, ...)>(real)(path, flags, mode);
    if (fd >= 0 && (flags & O_EXCL) && IsTemporaryPage(path))
        Step("temporary");
    return fd;
}

mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenCounted("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenCounted("open64", path, flags, mode);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    const int result = Next<int (*)(int, const char *, int, const char *, unsigned int)>(
        "renameat2")(fromFolder, from, toFolder, to, flags);
    if (result == 0 && (flags & RENAME_EXCHANGE) && IsTemporaryPage(from) && !IsTemporaryPage(to))
        Step("placed");
    else if (result == 0 && IsTemporaryPage(to))
        Step("temporary");
    return result;
}

int rename(const char *from, const char *to)
{
    const int result = Next<int (*)(const char *, const char *)>("rename")(from, to);
    if (result == 0 && IsTemporaryPage(from) && !IsTemporaryPage(to))
        Step("placed");
    return result;
}
}
