/*
 * File helpers shared by every system. UTF-8 strings turn into filesystem paths and back through
 * char8_t. Whole reads go through OpenFile and ReadAll. The one-step atomic write wraps
 * AtomicFile. The existence and sameness checks turn a filesystem error into false.
 */
#include "files.h"

#include <system_error>

namespace vpos::platform {

std::filesystem::path PathOf(std::string_view utf8)
{
    // Copying the bytes into a u8string makes the path take them as UTF-8 rather than the native
    // narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<std::string> ReadFile(const std::string &path, std::string *error)
{
    std::string why;
    std::FILE *file = OpenFile(path, "rb", &why);
    if (!file) {
        *error = "cannot read " + path + ": " + why;
        return std::nullopt;
    }
    std::optional<std::string> bytes = ReadAll(file, path, error);
    std::fclose(file);
    return bytes;
}

std::optional<std::string> ReadAll(std::FILE *stream, const std::string &name, std::string *error)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        bytes.append(buffer, got);
        // A short read means end of file or an error; ferror below tells which.
        if (got < sizeof buffer) break;
    }
    // Any stream error is reported with EIO's message.
    if (std::ferror(stream)) {
        *error = "cannot read " + name + ": " + std::generic_category().message(EIO);
        return std::nullopt;
    }
    return bytes;
}

bool WriteFileAtomically(const std::string &path, std::string_view bytes, std::string *error)
{
    AtomicFile file;
    return file.Open(path, error) && file.Commit(bytes, error);
}

bool SameFile(const std::string &first, const std::string &second)
{
    std::error_code error;
    return std::filesystem::equivalent(PathOf(first), PathOf(second), error) && !error;
}

bool FileExists(const std::string &path)
{
    std::error_code error;
    return std::filesystem::exists(PathOf(path), error) && !error;
}

}  // namespace vpos::platform
